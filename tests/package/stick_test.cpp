// SPDX-License-Identifier: GPL-2.0-or-later
// New clips from a USB stick, as a signage PC takes them: a real exFAT file system on a loop
// device, mounted with exfat-fuse below /media/USER/ in the private mount namespace of a real
// systemd user manager, while the installed package's service shows a folder on a private Xvfb.
// Judged by the screen, the folder's files and what the player writes to its journal (stderr).
#include "e2e/Harness.h"
#include "package/UserManager.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string userName()
{
    const passwd* entry = getpwuid(getuid());
    return entry ? entry->pw_name : "root";
}

ino_t inode(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// An exFAT stick image on a loop device, filled once through exfat-fuse.
class Stick {
public:
    // `files`: path below the stick's root -> a clip of that colour ("R"), for "#N", N MB of noise,
    // for "!R" a clip of that colour whose first 64 KiB the stick gives back as zeros (a damaged
    // data area). `afterFill`: shell commands run with the stick mounted at "$2" once it is filled
    // (names too long for this PC's own disks are made there).
    Stick(const std::string& base, const std::string& label, const std::map<std::string, std::string>& files,
          int sizeMb = 64, const std::string& afterFill = "")
    {
        TempDir content;
        for (const auto& [path, what] : files) {
            const std::string target = content.path() + "/" + path;
            fs::create_directories(fs::path(target).parent_path());
            if (what[0] == '#') {
                const Output made = capture({"sh", "-c", "head -c " + what.substr(1) + "M /dev/urandom > \"$1\"", "sh",
                                             target});
                EXPECT_EQ(made.code, 0) << made.text;
            } else if (path.ends_with(".txt")) {
                writeFile(target, what);
            } else if (what[0] == '!') {
                makeSegmentedClip(target, {{what[1], 1.0}}, 160, 120);
                const Output zeroed = capture({"dd", "if=/dev/zero", "of=" + target, "bs=4096", "count=16",
                                               "conv=notrunc", "status=none"});
                EXPECT_EQ(zeroed.code, 0) << zeroed.text;
            } else {
                makeSegmentedClip(target, {{what[0], 1.0}}, 160, 120);
            }
        }
        image_ = base + "/" + label + ".img";
        EXPECT_EQ(capture({"truncate", "-s", std::to_string(sizeMb) + "M", image_}).code, 0);
        const Output made = capture({"mkfs.exfat", "-L", label, image_});
        EXPECT_EQ(made.code, 0) << made.text;
        const Output loop = capture({"losetup", "-f", "--show", image_});
        EXPECT_EQ(loop.code, 0) << loop.text;
        device_ = trimmed(loop.text);
        const std::string mnt = base + "/" + label + ".fill";
        fs::create_directories(mnt);
        const Output filled = capture({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                       "mount.exfat-fuse \"$1\" \"$2\" && cp -r \"$3/.\" \"$2/\" && { " +
                                           (afterFill.empty() ? std::string(":") : afterFill) +
                                           "; } && umount \"$2\"",
                                       "sh",
                                       device_, mnt, content.path()});
        EXPECT_EQ(filled.code, 0) << filled.text;
    }
    ~Stick()
    {
        if (!device_.empty()) capture({"losetup", "-d", device_});
    }
    const std::string& device() const { return device_; }

private:
    std::string image_, device_;
};

class StickTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "loop devices and a user manager need root";
        x = std::make_unique<XServer>(kWidth, kHeight);
        manager = std::make_unique<UserManager>(base.path(), /*privateMedia=*/true);
        waitReadyOrSkip(*manager);
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string units = manager->config() + "/systemd/user";
        fs::create_directories(units + "/lumiloop@.service.d");
        writeFile(units + "/lumiloop@.service.d/test.conf",
                  "[Service]\nExecStartPost=/bin/sh -c 'echo \"$MAINPID\" >> \"$1\"' sh " + base.path() +
                      "/starts.log\nStandardError=append:" + errors() + "\n");
        fs::create_directories(units + "/lumiloop-refresh@.service.d");
        writeFile(units + "/lumiloop-refresh@.service.d/test.conf", "[Service]\nEnvironment=LUMILOOP_QUIET_SECONDS=2\n");
        ASSERT_EQ(manager->systemctl({"set-environment", "DISPLAY=" + x->display()}).code, 0);
        ASSERT_EQ(manager->systemctl({"daemon-reload"}).code, 0);
        media = "/media/" + userName() + "/";
        ASSERT_EQ(manager->inNamespace({"mkdir", "-p", media}).code, 0);
    }

    void TearDown() override
    {
        if (manager && HasFailure()) {
            std::cerr << "---- show's stderr ----\n" << readText(errors()) << "---- units ----\n"
                      << manager->systemctl({"status", "--all", "-n", "20", "lumiloop*"}).text << "---------------\n";
        }
        for (auto& [point, daemon] : mounted) {
            kill(daemon->pid(), SIGCONT);
            manager->inNamespace({"umount", "-l", point});
        }
        mounted.clear();
        manager.reset();
        x.reset();
    }

    std::string errors() const { return base.path() + "/show.err"; }
    size_t starts() const
    {
        std::istringstream in(readText(base.path() + "/starts.log"));
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) ++n;
        return n;
    }

    char centre() const { return classify(x->pixel(kWidth / 2, kHeight / 2)); }
    // The message banner lies over the bottom of the picture: its dark padding at the bottom.
    bool bannerShown() const { return classify(x->pixel(kWidth / 2, kHeight - 12)) == 'K'; }
    // The banner is painted a moment after its line reaches the journal.
    bool bannerAppears() const
    {
        return waitUntil(20s, [&] { return bannerShown(); });
    }

    bool seesInOrder(const std::string& sequence, std::chrono::milliseconds timeout)
    {
        size_t next = 0;
        return waitUntil(
                   timeout,
                   [&] {
                       if (centre() == sequence[next]) ++next;
                       return next == sequence.size();
                   },
                   30ms) &&
               next == sequence.size();
    }

    // The stderr text once `text` is in it, or the text so far after the timeout.
    bool saidWithin(const std::string& text, std::chrono::milliseconds timeout)
    {
        return waitUntil(timeout, [&] { return readText(errors()).find(text) != std::string::npos; });
    }

    // A screenshot of the show, kept when LUMILOOP_TEST_SHOTS names a folder.
    void screenshot(const std::string& name) { ::screenshot(*x, name); }

    std::string startShow(const std::string& folder) { return manager->startShow(folder, unit); }

    // Plugs the stick in: mounted as the desktop would, below /media/USER/. Returns the mount point.
    std::string plug(const Stick& stick, const std::string& name, bool readOnly = false)
    {
        const std::string point = media + name;
        EXPECT_EQ(manager->inNamespace({"mkdir", "-p", point}).code, 0);
        ChildProcess::Options o;
        o.argv = {"mount.exfat-fuse", "-d"};
        if (readOnly) o.argv.insert(o.argv.end(), {"-o", "ro"});
        o.argv.insert(o.argv.end(), {stick.device(), point});
        o.argv = manager->inside(o.argv);
        o.logPath = base.path() + "/fuse-" + name + ".log";
        auto daemon = std::make_unique<ChildProcess>(o);
        EXPECT_TRUE(waitUntil(30s, [&] { return manager->mountinfo().find(" " + point + " ") != std::string::npos; }))
            << readText(o.logPath);
        mounted.emplace_back(point, std::move(daemon));
        return point;
    }

    void unplug(const std::string& point, bool lazy = false)
    {
        const Output out = manager->inNamespace(lazy ? std::vector<std::string>{"umount", "-l", point}
                                                     : std::vector<std::string>{"umount", point});
        EXPECT_EQ(out.code, 0) << out.text;
        for (auto it = mounted.begin(); it != mounted.end(); ++it) {
            if (it->first != point) continue;
            if (!lazy) it->second->waitExit(10s);
            mounted.erase(it);
            break;
        }
    }

    ChildProcess& daemonOf(const std::string& point)
    {
        for (auto& [p, d] : mounted)
            if (p == point) return *d;
        throw std::runtime_error("not mounted: " + point);
    }

    // Waits until the staging copy holds part of a clip; false when the copy went by unseen.
    bool copyUnderWay(const std::string& folder)
    {
        return waitUntil(
            60s,
            [&] {
                std::error_code e;
                return fs::file_size(folder + "/.lumiloop-stick/0", e) > 0 && !e;
            },
            1ms);
    }

    static constexpr int kWidth = 640;
    static constexpr int kHeight = 360;
    TempDir base;
    std::unique_ptr<XServer> x;
    std::unique_ptr<UserManager> manager;
    std::string media, unit;
    std::vector<std::pair<std::string, std::unique_ptr<ChildProcess>>> mounted;
};

// The last words said about a stick: its line in the journal that ends its job.
std::string lastWords(const std::string& journal)
{
    std::istringstream lines(journal);
    std::string last;
    for (std::string line; std::getline(lines, line);)
        if (line.find("USB stick") != std::string::npos && line.find("can be pulled now") != std::string::npos)
            last = line;
    return last;
}

// No clip lost in silence: each clip of the stick is in the show folder or named in the words.
void eachClipPlacedOrNamed(const std::vector<std::string>& clips, const std::string& folder, const std::string& words)
{
    for (const std::string& clip : clips) {
        std::error_code error;  // a name too long for this PC is not there, and says so
        const bool placed = fs::exists(folder + "/" + clip, error);
        const bool named = words.find("\"" + clip + "\"") != std::string::npos;
        EXPECT_TRUE(placed != named) << clip << (placed ? " placed and named" : " neither placed nor named") << ": "
                                     << words;
    }
}

std::string cjk(std::size_t count)
{
    std::string name;
    for (std::size_t i = 0; i < count; ++i) name += "\xe5\xbd\xb1";  // one CJK character, 3 bytes in UTF-8
    return name;
}

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(StickTest, AStickReplacesTheClipsOnceAndTheSameStickAgainOrAStickWithoutTheFolderChangesNothing)
{
    const std::string folder = base.path() + "/show";
    fs::create_directories(folder);
    makeSegmentedClip(folder + "/01-red.avi", {{'R', 1.0}}, 160, 120);
    writeFile(folder + "/notes.txt", "the shop's notes\n");
    Stick shop(base.path(), "SHOP",
               {{"lumiloop/01-green.avi", "G"}, {"lumiloop/more/02-blue.mpg", "B"}, {"lumiloop/readme.txt", "x"},
                {"holiday.avi", "Y"}});
    Stick other(base.path(), "PHOTOS", {{"01-yellow.avi", "Y"}});

    const std::string pid = startShow(folder);
    ASSERT_TRUE(seesInOrder("R", 60s)) << manager->systemctl({"status", unit}).text;
    const auto player = readText("/usr/bin/lumiloop");

    // A stick without the folder "lumiloop": nothing is touched, nothing said.
    const std::string photos = plug(other, "PHOTOS");
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(readText(errors()).find("USB stick"), std::string::npos) << readText(errors());
    EXPECT_TRUE(fs::exists(folder + "/01-red.avi"));
    EXPECT_FALSE(bannerShown());
    unplug(photos);

    // A stick whose folder "lumiloop" holds no clip: said, and nothing changes.
    Stick empty(base.path(), "EMPTY", {{"lumiloop/readme.txt", "no clips here"}});
    const std::string emptyPoint = plug(empty, "EMPTY");
    ASSERT_TRUE(saidWithin("holds no clips", 60s)) << readText(errors());
    EXPECT_TRUE(bannerAppears());
    screenshot("0-stick-without-clips");
    EXPECT_TRUE(fs::exists(folder + "/01-red.avi"));
    unplug(emptyPoint);
    EXPECT_TRUE(waitUntil(30s, [&] { return !bannerShown(); })) << "the banner stayed after the stick was pulled";

    // The stick, mounted read-only: its clips replace the old ones and play within 20 s.
    const std::string point = plug(shop, "SHOP", true);
    ASSERT_TRUE(saidWithin("can be pulled", 60s)) << readText(errors());
    const auto copied = Clock::now();
    EXPECT_TRUE(bannerAppears());
    screenshot("1-done-stick-can-be-pulled");
    EXPECT_TRUE(seesInOrder("GB", 20s)) << "the stick's clips did not play within 20 s of the copy's end";
    EXPECT_LE(Clock::now() - copied, 20s);
    EXPECT_TRUE(seesInOrder("GBG", 20s));
    EXPECT_FALSE(fs::exists(folder + "/01-red.avi")) << "the old clip is still there";
    EXPECT_TRUE(fs::exists(folder + "/01-green.avi"));
    EXPECT_TRUE(fs::exists(folder + "/more/02-blue.mpg"));
    EXPECT_FALSE(fs::exists(folder + "/readme.txt")) << "a file that is no clip was copied";
    EXPECT_FALSE(fs::exists(folder + "/.lumiloop-stick"));
    EXPECT_EQ(readText(folder + "/notes.txt"), "the shop's notes\n");
    EXPECT_EQ(readText(folder + "/lumiloop"), player) << "the player's own copy was touched";
    EXPECT_EQ(manager->property(unit, "MainPID"), pid) << "the show was restarted instead of reloaded";
    const std::string said = readText(errors());
    EXPECT_NE(said.find("found: looking at its clips"), std::string::npos) << said;
    EXPECT_NE(said.find("copying 2 of 2 clips"), std::string::npos) << said;
    EXPECT_LT(said.find("found: looking at its clips"), said.find("copying 2 of 2 clips"))
        << "the journal's lines are not in the order things happened: " << said;

    // Pulled: the banner goes. Plugged again: nothing is copied and the show goes on as it was.
    unplug(point);
    EXPECT_TRUE(waitUntil(30s, [&] { return !bannerShown(); })) << "the banner stayed after the stick was pulled";
    std::this_thread::sleep_for(4s);  // the refresh unit's look at the switched folder
    const ino_t green = inode(folder + "/01-green.avi");
    const size_t startsBefore = starts();
    const size_t saidBefore = readText(errors()).size();
    plug(shop, "SHOP");
    ASSERT_TRUE(waitUntil(60s, [&] { return readText(errors()).find("already playing", saidBefore) != std::string::npos; }))
        << readText(errors());
    EXPECT_TRUE(bannerAppears());
    screenshot("2-same-stick-again-nothing-to-copy");
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(inode(folder + "/01-green.avi"), green) << "an unchanged clip was copied again";
    EXPECT_EQ(readText(errors()).find("copying", saidBefore), std::string::npos);
    EXPECT_EQ(starts(), startsBefore);
    EXPECT_EQ(manager->property(unit, "MainPID"), pid);
    EXPECT_TRUE(seesInOrder("GBG", 20s));
}

// The stick unmounted (lazily) while a large clip is being copied: the copy still reads to the end
// through its open file, but the stick is gone before the switch, so nothing of it is kept.
TEST_F(StickTest, AStickPulledDuringTheCopyLeavesTheOldSetPlaying)
{
    const std::string folder = base.path() + "/show";
    fs::create_directories(folder);
    makeSegmentedClip(folder + "/01-red.avi", {{'R', 1.0}}, 160, 120);
    Stick shop(base.path(), "SHOP", {{"lumiloop/00-large.avi", "#200"}, {"lumiloop/01-green.avi", "G"}}, 320);
    startShow(folder);
    ASSERT_TRUE(seesInOrder("R", 60s)) << manager->systemctl({"status", unit}).text;

    const std::string point = plug(shop, "SHOP");
    ASSERT_TRUE(copyUnderWay(folder)) << readText(errors());
    // Held in the middle of the large clip while the stick goes.
    kill(daemonOf(point).pid(), SIGSTOP);
    EXPECT_TRUE(bannerAppears()) << "no banner while the copy is under way";
    screenshot("3-copy-in-progress");
    ChildProcess& daemon = daemonOf(point);
    ChildProcess held = std::move(daemon);
    unplug(point, true);
    kill(held.pid(), SIGCONT);
    ASSERT_TRUE(saidWithin("pulled out before the copy had ended", 120s)) << readText(errors());
    screenshot("4-stick-pulled-nothing-changed");
    EXPECT_TRUE(fs::exists(folder + "/01-red.avi"));
    EXPECT_FALSE(fs::exists(folder + "/00-large.avi"));
    EXPECT_FALSE(fs::exists(folder + "/01-green.avi"));
    EXPECT_FALSE(fs::exists(folder + "/.lumiloop-stick"));
    EXPECT_TRUE(seesInOrder("RR", 20s));
    held.stop();
}

// A show folder on a small file system that the new set does not fit: nothing is copied.
TEST_F(StickTest, ClipsThatDoNotFitAreNotCopiedAndTheScreenSaysWhy)
{
    const std::string folder = base.path() + "/small";
    fs::create_directories(folder);
    TempDir source;
    makeSegmentedClip(source.path() + "/01-red.avi", {{'R', 1.0}}, 160, 120);
    ASSERT_EQ(manager->inNamespace({"mount", "-t", "tmpfs", "-o", "size=24m", "tmpfs", folder}).code, 0);
    ASSERT_EQ(manager->inNamespace({"cp", source.path() + "/01-red.avi", folder + "/"}).code, 0);
    Stick shop(base.path(), "SHOP", {{"lumiloop/00-large.avi", "#30"}, {"lumiloop/01-green.avi", "G"}});
    startShow(folder);
    ASSERT_TRUE(seesInOrder("R", 60s)) << manager->systemctl({"status", unit}).text;

    plug(shop, "SHOP");
    ASSERT_TRUE(saidWithin("Not enough space", 60s)) << readText(errors());
    EXPECT_TRUE(bannerAppears());
    screenshot("5-not-enough-space");
    const Output listed = manager->inNamespace({"ls", "-A", folder});
    EXPECT_EQ(listed.text, "01-red.avi\nlumiloop\n");
    EXPECT_TRUE(seesInOrder("RR", 20s));
}

// The player (and with it the copy) killed in the middle of a clip: the next start clears the
// staging copy before the show reads its folder.
TEST_F(StickTest, ACopyKilledMidwayIsClearedAtTheNextStart)
{
    const std::string folder = base.path() + "/show";
    fs::create_directories(folder);
    makeSegmentedClip(folder + "/01-red.avi", {{'R', 1.0}}, 160, 120);
    Stick shop(base.path(), "SHOP", {{"lumiloop/00-large.avi", "#200"}, {"lumiloop/01-green.avi", "G"}}, 320);
    const std::string pid = startShow(folder);
    ASSERT_TRUE(seesInOrder("R", 60s)) << manager->systemctl({"status", unit}).text;

    const std::string point = plug(shop, "SHOP");
    ASSERT_TRUE(copyUnderWay(folder)) << readText(errors());
    kill(daemonOf(point).pid(), SIGSTOP);
    ASSERT_EQ(kill(std::stoi(pid), SIGKILL), 0);
    EXPECT_TRUE(fs::exists(folder + "/.lumiloop-stick/0")) << "no leftovers to clear";
    // The stick goes with the player: the next start must not find it and copy again.
    ChildProcess held = std::move(daemonOf(point));
    unplug(point, true);
    kill(held.pid(), SIGKILL);
    ASSERT_TRUE(waitUntil(60s, [&] {
        const std::string now = manager->property(unit, "MainPID");
        return now != pid && now != "0" && manager->property(unit, "ActiveState") == "active";
    })) << manager->systemctl({"status", unit}).text;
    EXPECT_TRUE(saidWithin("removed the leftovers of an interrupted copy", 30s)) << readText(errors());
    EXPECT_FALSE(fs::exists(folder + "/.lumiloop-stick"));
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"01-red.avi", "lumiloop"}));
    EXPECT_TRUE(seesInOrder("RR", 30s));
}

// A name of 600 bytes (198 CJK characters: legal on exFAT and Windows, more than this PC's file
// systems hold): said on the screen and in the journal; the rest of the stick's set is switched in.
TEST_F(StickTest, ANameTooLongForThisPCIsSaidAndTheRestOfTheSetIsSwitchedIn)
{
    const std::string folder = base.path() + "/show";
    fs::create_directories(folder);
    makeSegmentedClip(folder + "/01-red.avi", {{'R', 1.0}}, 160, 120);
    const std::string longName = cjk(198) + "ab.avi";
    ASSERT_EQ(longName.size(), 600u);
    Stick shop(base.path(), "SHOP", {{"lumiloop/01-green.avi", "G"}, {"lumiloop/02-blue.avi", "B"}}, 64,
               "mv \"$2/lumiloop/02-blue.avi\" \"$2/lumiloop/" + longName + "\"");
    startShow(folder);
    ASSERT_TRUE(seesInOrder("R", 60s)) << manager->systemctl({"status", unit}).text;

    plug(shop, "SHOP");
    ASSERT_TRUE(saidWithin("can be pulled", 60s)) << readText(errors());
    EXPECT_TRUE(bannerAppears());
    screenshot("6-name-too-long");
    const std::string words = lastWords(readText(errors()));
    EXPECT_NE(words.find("\"" + longName + "\" has a name too long for this PC"), std::string::npos) << words;
    EXPECT_NE(words.find("Done: the show now plays the 1 clip of the USB stick"), std::string::npos) << words;
    eachClipPlacedOrNamed({"01-green.avi", longName}, folder, words);
    EXPECT_TRUE(seesInOrder("GG", 20s)) << "the rest of the stick's set does not play";
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"01-green.avi", "lumiloop"}));
}

// A subfolder of the show that is another file system (a tmpfs mounted below the show folder):
// no rename reaches it from the staging folder, so the stick's set is refused whole, and said.
TEST_F(StickTest, AClipBoundForAnotherDiskBelowTheShowRefusesTheSetAndSaysSo)
{
    const std::string folder = base.path() + "/show";
    fs::create_directories(folder + "/more");
    makeSegmentedClip(folder + "/01-red.avi", {{'R', 1.0}}, 160, 120);
    ASSERT_EQ(manager->inNamespace({"mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", folder + "/more"}).code, 0);
    Stick shop(base.path(), "SHOP", {{"lumiloop/01-green.avi", "G"}, {"lumiloop/more/02-blue.avi", "B"}});
    startShow(folder);
    ASSERT_TRUE(seesInOrder("R", 60s)) << manager->systemctl({"status", unit}).text;

    plug(shop, "SHOP");
    ASSERT_TRUE(saidWithin("Nothing was changed", 60s)) << readText(errors());
    EXPECT_TRUE(bannerAppears());
    screenshot("7-another-disk-below-the-show");
    const std::string said = readText(errors());
    EXPECT_NE(said.find("the folder \"more\" of the show is another disk of this PC"), std::string::npos) << said;
    EXPECT_EQ(said.find("Done"), std::string::npos) << said;
    EXPECT_EQ(manager->inNamespace({"ls", "-A", folder}).text, "01-red.avi\nlumiloop\nmore\n");
    EXPECT_EQ(manager->inNamespace({"ls", "-A", folder + "/more"}).text, "");
    EXPECT_TRUE(seesInOrder("RR", 20s));
}

// A stick whose data area is damaged: clips that do not open are named and left out; a stick none
// of whose clips open changes nothing.
TEST_F(StickTest, DamagedClipsAreLeftOutAndAStickWithNoClipThatOpensChangesNothing)
{
    const std::string folder = base.path() + "/show";
    fs::create_directories(folder);
    makeSegmentedClip(folder + "/01-red.avi", {{'R', 1.0}}, 160, 120);
    Stick broken(base.path(), "BROKEN", {{"lumiloop/01-green.avi", "!G"}, {"lumiloop/02-blue.avi", "!B"}});
    Stick shop(base.path(), "SHOP",
               {{"lumiloop/01-green.avi", "G"}, {"lumiloop/02-damaged.avi", "!Y"}, {"lumiloop/03-blue.avi", "B"}});
    startShow(folder);
    ASSERT_TRUE(seesInOrder("R", 60s)) << manager->systemctl({"status", unit}).text;

    const std::string point = plug(broken, "BROKEN");
    ASSERT_TRUE(saidWithin("can be pulled", 60s)) << readText(errors());
    EXPECT_TRUE(bannerAppears());
    screenshot("8-no-clip-opens");
    std::string words = lastWords(readText(errors()));
    EXPECT_NE(words.find("None of the new clips on the USB stick can be played here"), std::string::npos) << words;
    EXPECT_NE(words.find("Nothing was changed"), std::string::npos) << words;
    eachClipPlacedOrNamed({"01-green.avi", "02-blue.avi"}, folder, words);
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"01-red.avi", "lumiloop"}));
    EXPECT_TRUE(seesInOrder("RR", 20s));
    unplug(point);

    const size_t before = readText(errors()).size();
    plug(shop, "SHOP");
    ASSERT_TRUE(waitUntil(60s, [&] { return readText(errors()).find("can be pulled", before) != std::string::npos; }))
        << readText(errors());
    EXPECT_TRUE(bannerAppears());
    screenshot("9-damaged-clip-left-out");
    const std::string said = readText(errors()).substr(before);
    words = lastWords(said);
    EXPECT_NE(words.find("Done: the show now plays the 2 clips of the USB stick"), std::string::npos) << words;
    EXPECT_NE(words.find("\"02-damaged.avi\" does not open"), std::string::npos) << words;
    eachClipPlacedOrNamed({"01-green.avi", "02-damaged.avi", "03-blue.avi"}, folder, words);
    EXPECT_LT(said.find("found: looking at its clips"), said.find("copying 3 of 3 clips")) << said;
    EXPECT_TRUE(seesInOrder("GBG", 30s)) << "the clips that open do not play";
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"01-green.avi", "03-blue.avi", "lumiloop"}));
}

// A stick filled to its last few kilobytes (a copy onto it ran out of room and cut its last file
// short; 68 KB were left on one such stick): the words say it is full.
TEST_F(StickTest, AStickWithLittleRoomLeftIsSaidToBeFull)
{
    const std::string folder = base.path() + "/show";
    fs::create_directories(folder);
    makeSegmentedClip(folder + "/01-red.avi", {{'R', 1.0}}, 160, 120);
    Stick full(base.path(), "FULL", {{"lumiloop/01-green.avi", "G"}}, 16,
               "head -c 32M /dev/urandom > \"$2/filler.dat\" 2>/dev/null; truncate -s -68K \"$2/filler.dat\"");
    startShow(folder);
    ASSERT_TRUE(seesInOrder("R", 60s)) << manager->systemctl({"status", unit}).text;

    plug(full, "FULL");
    ASSERT_TRUE(saidWithin("can be pulled", 60s)) << readText(errors());
    const std::string words = lastWords(readText(errors()));
    EXPECT_NE(words.find("Done: the show now plays the 1 clip"), std::string::npos) << words;
    EXPECT_NE(words.find("The USB stick is full"), std::string::npos) << words;
    EXPECT_TRUE(seesInOrder("GG", 20s));
}

}  // namespace
