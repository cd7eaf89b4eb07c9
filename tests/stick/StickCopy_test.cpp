// SPDX-License-Identifier: GPL-2.0-or-later
// The file work of a stick's clips on real folders: what is copied, kept, removed and never
// touched, what a stick's links reach, and what an interrupted copy or switch leaves.
#include "stick/StickCopy.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Builds a show folder and a stick folder from small files in temporary directories, runs the
// copying code on them and reads the result back from the disk. Tests of a copy write the stick's
// clips first, then call plan(), which lists both folders as they are at that moment, and hand the
// plan to StickCopy::copyAndSwitch. Tests of recovery write the staging folder and its journal by
// hand, in the state an interruption leaves, and call StickCopy::recoverStickStaging. The fixture
// is made anew for each test, so no test sees another's files. The placement test takes neither
// path: it passes clip names that have no files behind them.
std::string contents(const std::string& path)
{
    // A file that does not exist reads as an empty string, so a match with non-empty text also
    // proves that the file is there.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Tells a file that was left alone from one replaced by an equal copy: a new file renamed over the
// old one has another inode number although the bytes match. A link is looked at itself, not its
// target, and 0 means the path could not be looked up.
ino_t inode(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Keeps the order of the list, so comparing the result checks the order of the clips too.
std::vector<std::string> paths(const std::vector<ClipFacts>& clips)
{
    std::vector<std::string> out;
    for (const auto& c : clips) out.push_back(c.path);
    return out;
}

class StickCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Paths are joined by plain concatenation in these tests, so both folders end in a slash.
        show = showDir.path() + "/";
        stick = stickDir.path() + "/lumiloop/";
        fs::create_directories(stick);
        // The show folder: the player's own copy, a note, two old clips.
        writeFile(show + "lumiloop", "#!/bin/sh\n# the player\n");
        writeFile(show + "notes.txt", "keep me\n");
        writeFile(show + "a.avi", "clip a");
        writeFile(show + "b.avi", "clip b");
    }

    // The plan for the stick as it is now.
    StickPlan plan()
    {
        std::vector<ClipFacts> onStick, inShow;
        EXPECT_TRUE(StickCopy::listClips(stick, onStick));
        EXPECT_TRUE(StickCopy::listClips(show, inShow));
        // 2^40 bytes free is far more than any clip here needs: the verdict comes from the clips,
        // not from the room.
        return planStickUpdate(onStick, inShow, std::uint64_t(1) << 40, 4096);
    }

    // Gives the second file the modification time of the first, to the nanosecond. The plan
    // compares size and time, not bytes, so a clip with equal content but another time would be
    // copied again. A failed ASSERT leaves this helper, not the test that called it.
    void sameTime(const std::string& from, const std::string& to)
    {
        struct stat st {};
        ASSERT_EQ(::stat(from.c_str(), &st), 0);
        const struct timespec times[2] = {st.st_mtim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
    }

    // The third folder holds what must stay out of reach: the targets of the stick's links and the
    // file an escaping journal path aims at.
    TempDir showDir, stickDir, outside;
    std::string show, stick;
};

TEST_F(StickCopyTest, SwitchesToTheStickSetKeepingUnchangedClipsAndEverythingElse)
{
    writeFile(stick + "a.avi", "clip a");
    sameTime(show + "a.avi", stick + "a.avi");
    fs::create_directories(stick + "sub");
    // 3 * 1024 * 1024 + 7 = 3145735 bytes: the odd tail makes a copy in blocks end on a partial
    // one.
    writeFile(stick + "sub/c.wmv", std::string(3 * 1024 * 1024 + 7, 'c'));
    writeFile(stick + "readme.txt", "not a clip");
    const ino_t keptInode = inode(show + "a.avi");

    const StickPlan p = plan();
    ASSERT_EQ(p.verdict, StickPlan::Verdict::Copy);
    EXPECT_EQ(paths(p.toCopy), std::vector<std::string>{"sub/c.wmv"});
    EXPECT_EQ(p.toRemove, std::vector<std::string>{"b.avi"});

    std::vector<std::pair<std::size_t, std::uint64_t>> progress;
    StickCopy::Hooks hooks;
    // The last report must be {1, 3145735}: the unchanged a.avi adds neither to the clips nor to
    // the bytes.
    hooks.progress = [&](std::size_t clips, std::uint64_t bytes) { progress.emplace_back(clips, bytes); };
    const auto result = StickCopy::copyAndSwitch(stick, show, p, hooks);
    ASSERT_TRUE(result.switched) << result.error;

    EXPECT_EQ(contents(show + "sub/c.wmv"), std::string(3 * 1024 * 1024 + 7, 'c'));
    EXPECT_EQ(inode(show + "a.avi"), keptInode) << "an unchanged clip was copied again";
    EXPECT_FALSE(fs::exists(show + "b.avi"));
    EXPECT_FALSE(fs::exists(show + "readme.txt"));
    EXPECT_EQ(contents(show + "lumiloop"), "#!/bin/sh\n# the player\n");
    EXPECT_EQ(contents(show + "notes.txt"), "keep me\n");
    EXPECT_FALSE(fs::exists(show + StickCopy::kStagingName));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (std::pair<std::size_t, std::uint64_t>{1, 3 * 1024 * 1024 + 7}));

    // The copy keeps the stick's times: the same stick again is up to date.
    EXPECT_EQ(plan().verdict, StickPlan::Verdict::UpToDate);
}

TEST_F(StickCopyTest, LinksOnTheStickAndMountsBelowAreNotFollowed)
{
    writeFile(outside.path() + "/secret.avi", "outside the stick");
    fs::create_directories(outside.path() + "/folder");
    writeFile(outside.path() + "/folder/x.avi", "outside too");
    // One link to a file and one to a folder, since a listing could follow either: the first by
    // opening it, the second by walking into it.
    fs::create_symlink(outside.path() + "/secret.avi", stick + "link.avi");
    fs::create_directory_symlink(outside.path() + "/folder", stick + "linked");
    fs::create_directories(stick + ".hidden");
    writeFile(stick + ".hidden/h.avi", "in a dot-folder");
    // The upper-case extension counts as a clip's, and the listed path keeps its case.
    writeFile(stick + "real.MPG", "real");

    std::vector<ClipFacts> clips;
    ASSERT_TRUE(StickCopy::listClips(stick, clips));
    EXPECT_EQ(paths(clips), std::vector<std::string>{"real.MPG"});
}

TEST_F(StickCopyTest, AStickGoneBeforeTheCommitLeavesTheOldSet)
{
    writeFile(stick + "new.avi", "new");
    StickCopy::Hooks hooks;
    // The copy itself can succeed; this answer alone stops the switch. The stick holds just
    // new.avi, so a.avi and b.avi are both due for removal and their survival shows that no step
    // of the switch was taken.
    hooks.stickStillThere = [] { return false; };
    const auto result = StickCopy::copyAndSwitch(stick, show, plan(), hooks);
    EXPECT_FALSE(result.switched);
    EXPECT_NE(result.error.find("pulled"), std::string::npos) << result.error;
    EXPECT_TRUE(fs::exists(show + "a.avi"));
    EXPECT_TRUE(fs::exists(show + "b.avi"));
    EXPECT_FALSE(fs::exists(show + "new.avi"));
    EXPECT_FALSE(fs::exists(show + StickCopy::kStagingName));
}

TEST_F(StickCopyTest, AFolderInTheWayOfANewClipLeavesTheOldSet)
{
    writeFile(stick + "x.avi", "new");
    // A file cannot be renamed over a folder, so this must be noticed before the first old clip is
    // removed; b.avi, due to go, shows that it was.
    fs::create_directories(show + "x.avi");
    const auto result = StickCopy::copyAndSwitch(stick, show, plan(), {});
    EXPECT_FALSE(result.switched);
    EXPECT_NE(result.error.find("in the way"), std::string::npos) << result.error;
    EXPECT_TRUE(fs::exists(show + "b.avi"));
    EXPECT_FALSE(fs::exists(show + StickCopy::kStagingName));
}

TEST_F(StickCopyTest, ACancelledCopyLeavesTheOldSet)
{
    writeFile(stick + "new.avi", std::string(4 * 1024 * 1024, 'n'));
    std::atomic<bool> cancel{false};
    StickCopy::Hooks hooks;
    hooks.cancel = &cancel;
    // The cancel is raised from inside the copy, at its first report of progress.
    hooks.progress = [&](std::size_t, std::uint64_t) { cancel = true; };
    const auto result = StickCopy::copyAndSwitch(stick, show, plan(), hooks);
    EXPECT_FALSE(result.switched);
    // A cancel is no failure: the switch is refused with an empty error, unlike a pulled stick or
    // a blocked path.
    EXPECT_EQ(result.error, "");
    EXPECT_FALSE(fs::exists(show + "new.avi"));
    EXPECT_TRUE(fs::exists(show + "b.avi"));
    EXPECT_FALSE(fs::exists(show + StickCopy::kStagingName));
}

// What a power loss or a kill leaves at each stage, and what the next start makes of it.
TEST_F(StickCopyTest, RecoveryClearsAnUncommittedCopy)
{
    const std::string staging = show + StickCopy::kStagingName + "/";
    fs::create_directories(staging);
    writeFile(staging + "0", "half a cl");
    // The journal still has its unfinished name, so nothing was committed. Its length is given
    // because a plain literal would end at the first zero byte: 2 + 2 + 8 = 12. The literal is
    // split so that the zero byte and the digit 0 after it are not read as one octal escape.
    writeFile(staging + "journal.new", std::string("R\0" "0\0" "new.avi\0", 12));
    EXPECT_NE(StickCopy::recoverStickStaging(show), "");
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(show + "new.avi"));
    EXPECT_TRUE(fs::exists(show + "a.avi"));
    EXPECT_TRUE(fs::exists(show + "b.avi"));
    EXPECT_EQ(StickCopy::recoverStickStaging(show), "") << "nothing left to do";
}

TEST_F(StickCopyTest, RecoveryFinishesACommittedSwitchDoneHalfway)
{
    const std::string staging = show + StickCopy::kStagingName + "/";
    fs::create_directories(staging);
    // Clip 0 was already renamed into place before the interruption; clip 1 was not; a.avi was
    // not removed yet. A journal naming paths out of the folder is not obeyed.
    writeFile(show + "n0.avi", "new 0");
    // There is no staged file 0: with n0.avi already in the show, recovery has to take that step
    // as done rather than as failed.
    writeFile(staging + "1", "new 1");
    writeFile(outside.path() + "/victim.avi", "outside");
    // Climbs from the show folder to its parent and down into the outside folder, which relies on
    // both having the same parent.
    const std::string escape = "../" + fs::path(outside.path()).filename().string() + "/victim.avi";
    std::string journal;
    // Five records: R takes a staged file's number and the path it goes to, D takes a path to
    // remove. The fourth, lumiloop/../b.avi, would come out as b.avi inside the folder if it were
    // tidied up; b.avi must stay all the same.
    for (const std::string& token : {std::string("R"), std::string("0"), std::string("n0.avi"), std::string("R"),
                                     std::string("1"), std::string("deep/n1.avi"), std::string("D"),
                                     std::string("a.avi"), std::string("D"), std::string("lumiloop/../b.avi"),
                                     std::string("D"), escape}) {
        // Each token ends in a zero byte, the last one too; a path cannot contain one, so no
        // escaping is needed.
        journal += token;
        journal += '\0';
    }
    writeFile(staging + "journal", journal);

    EXPECT_NE(StickCopy::recoverStickStaging(show), "");
    EXPECT_EQ(contents(show + "n0.avi"), "new 0");
    // The test never makes the folder deep, so recovery has to create it before the rename.
    EXPECT_EQ(contents(show + "deep/n1.avi"), "new 1");
    EXPECT_FALSE(fs::exists(show + "a.avi"));
    EXPECT_TRUE(fs::exists(show + "b.avi"));
    EXPECT_TRUE(fs::exists(outside.path() + "/victim.avi"));
    EXPECT_EQ(contents(show + "lumiloop"), "#!/bin/sh\n# the player\n");
    EXPECT_FALSE(fs::exists(staging));
}

}  // namespace

namespace {

std::string cjk(std::size_t count)
{
    std::string name;
    for (std::size_t i = 0; i < count; ++i) name += "\xe5\xbd\xb1";  // one CJK character, 3 bytes in UTF-8
    return name;
}

// Names are checked against the show folder's file system before anything is copied: exFAT and
// Windows count 255 characters, Linux file systems 255 bytes.
TEST_F(StickCopyTest, NamesLongerThanTheShowsFileSystemHoldsAreFoundBeforeTheCopy)
{
    const std::string fits = cjk(83) + ".avi";             // 253 bytes
    const std::string tooLong = cjk(86) + ".avi";          // 262 bytes
    // The last part, clip.avi, is short, but the folder's 86 * 3 = 258 bytes exceed 255: each part
    // of a path counts by itself.
    const std::string longFolder = cjk(86) + "/clip.avi";  // the folder's name is too long
    const std::string sixHundred = cjk(198) + "ab.avi";    // 600 bytes
    ASSERT_EQ(sixHundred.size(), 600u);
    const auto placement = StickCopy::checkPlacement(
        show, {ClipFacts{fits, 1, 0}, ClipFacts{tooLong, 1, 0}, ClipFacts{"sub/" + longFolder, 1, 0},
               ClipFacts{sixHundred, 1, 0}, ClipFacts{"a.avi", 1, 0}});
    // The expected list needs a temporary folder whose file system counts bytes. By characters the
    // longest name has 198 + 6 = 204 and would fit in 255.
    EXPECT_EQ(placement.nameTooLong, (std::vector<std::string>{tooLong, "sub/" + longFolder, sixHundred}));
    EXPECT_EQ(placement.otherDisk, "");
}

// A clip that does not open is left out and named; the rest is switched in.
TEST_F(StickCopyTest, AClipThatDoesNotOpenIsLeftOutAndNamed)
{
    class Opener : public ClipOpener {
    public:
        // An empty answer means that the clip opens; other text is the reason that ends up in the
        // sentence about the clip.
        std::string whyNotOpening(const std::string& path, const std::string&, const std::atomic<bool>&) override
        {
            return contents(path) == "damaged" ? "it may be damaged" : "";
        }
    } opener;
    writeFile(stick + "c.avi", "good");
    writeFile(stick + "d.avi", "damaged");
    StickCopy::Hooks hooks;
    // A plain pointer is handed over, so the opener has to live until copyAndSwitch returns.
    hooks.opener = &opener;
    const auto result = StickCopy::copyAndSwitch(stick, show, plan(), hooks);
    ASSERT_TRUE(result.switched) << result.error;
    EXPECT_EQ(result.leftOut, (std::vector<LeftOutClip>{{"d.avi", "\"d.avi\" does not open: it may be damaged"}}));
    EXPECT_EQ(contents(show + "c.avi"), "good");
    EXPECT_FALSE(fs::exists(show + "d.avi"));
    // Leaving out one clip does not save the old set: what the stick does not hold still goes.
    EXPECT_FALSE(fs::exists(show + "a.avi"));
    EXPECT_FALSE(fs::exists(show + StickCopy::kStagingName));
}

}  // namespace

namespace {

// A committed step that cannot be done (a name too long for the file system, a file where a
// folder must be) is said, not skipped in silence; the other steps are done.
TEST_F(StickCopyTest, RecoveryNamesTheStepsThatCouldNotBeDone)
{
    const std::string staging = show + StickCopy::kStagingName + "/";
    fs::create_directories(staging);
    writeFile(staging + "0", "new 0");
    writeFile(staging + "1", "new 1");
    writeFile(staging + "2", "new 2");
    writeFile(show + "blocked", "a file where a folder must be");
    // 304 bytes, over the 255 that Linux file systems commonly allow for one name.
    const std::string tooLong = std::string(300, 'x') + ".avi";
    std::string journal;
    // The two steps that must fail come first, so n2.avi in place and a.avi gone prove that
    // recovery went on after them.
    for (const std::string& token : {std::string("R"), std::string("0"), tooLong, std::string("R"), std::string("1"),
                                     std::string("blocked/n1.avi"), std::string("R"), std::string("2"),
                                     std::string("n2.avi"), std::string("D"), std::string("a.avi")}) {
        journal += token;
        journal += '\0';
    }
    writeFile(staging + "journal", journal);

    const std::string said = StickCopy::recoverStickStaging(show);
    EXPECT_NE(said.find("\"" + tooLong + "\" could not be put in place: its name is too long for this PC"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("\"blocked/n1.avi\" could not be put in place"), std::string::npos) << said;
    EXPECT_EQ(contents(show + "n2.avi"), "new 2");
    EXPECT_FALSE(fs::exists(show + "a.avi"));
    // The staging folder goes even though two steps failed, so the next start does not try them
    // again.
    EXPECT_FALSE(fs::exists(staging));
}

}  // namespace
