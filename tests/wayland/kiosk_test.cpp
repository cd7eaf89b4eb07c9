// SPDX-License-Identifier: GPL-2.0-or-later
// The installed kiosk: what lumiloop-kiosk@USER.service runs on its terminal ("lumiloop-kiosk
// session"), here with cage on wlroots' headless backend in place of the terminal and a systemd
// user manager of the test's own in place of the user's. cage shows the user's own show service,
// which the manager restarts after a crash and reloads for new clips while cage and the picture
// stay; cage ends with 0 whatever happened, and the session's own code tells a double-click from
// any other end. cage refuses root: the manager, cage and the show run as "nobody", the manager
// in a private mount namespace where /run/systemd/system exists (the manager refuses to start
// without it, and this machine's init is not systemd). Needs the installed package, cage, grim,
// ffmpeg, systemd and root (for the namespace).
#include "e2e/Harness.h"
#include "package/UserManager.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

// A systemd user manager of nobody's, in a mount namespace of its own and a control group of its
// own that nobody may manage (a manager puts itself into a subgroup of the one it starts in).
class NobodysManager {
public:
    NobodysManager(const std::string& base, const std::string& user, const std::string& group)
        : base_(base), user_(user), group_(group)
    {
        const std::string hierarchy =
            fs::exists("/sys/fs/cgroup/unified/cgroup.procs") ? "/sys/fs/cgroup/unified" : "/sys/fs/cgroup";
        cgroup_ = hierarchy + "/lumiloop-kiosk-test-" + std::to_string(getpid());
        fs::create_directories(cgroup_);
        runCommand({"chown", "-R", user + ":" + group, cgroup_}, "");
        ChildProcess::Options o;
        o.argv = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                  "echo $$ > " + cgroup_ + "/cgroup.procs && "
                  "mkdir -p /run/systemd && mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/system && "
                  "exec \"$@\"",
                  "sh"};
        // Its own and its services' messages go to its log (there is no journal here).
        writeFile(config() + "/systemd/user.conf",
                  "[Manager]\nDefaultStandardOutput=inherit\nDefaultStandardError=inherit\n");
        runCommand({"chown", "-R", user + ":" + group, config()}, "");
        for (const auto& arg : asUser({"/lib/systemd/systemd", "--user", "--log-target=console", "--log-level=info"}))
            o.argv.push_back(arg);
        o.logPath = base + "/manager.log";
        process_ = ChildProcess(o);
    }
    ~NobodysManager()
    {
        if (process_.running()) {
            systemctl({"exit"});
            if (!process_.waitExit(20s)) process_.stop();
        }
        // The groups go once their processes have: innermost first.
        waitUntil(20s, [&] { return runCommand({"find", cgroup_, "-depth", "-type", "d", "-exec", "rmdir", "{}", ";"}, "") == 0 || !fs::exists(cgroup_); });
    }
    NobodysManager(const NobodysManager&) = delete;
    NobodysManager& operator=(const NobodysManager&) = delete;

    bool waitReady()
    {
        return waitUntil(30s, [&] {
            const auto state = trimmed(systemctl({"is-system-running"}).text);
            return state == "running" || state == "degraded" || !process_.running();
        }) && process_.running();
    }
    std::string runtime() const { return base_ + "/run"; }
    std::string config() const { return base_ + "/config"; }
    const std::string& log() const { return process_.logPath(); }

    // A command as nobody in the manager's namespace and session.
    std::vector<std::string> asUser(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv = {"setpriv", "--reuid=" + user_, "--regid=" + group_, "--clear-groups", "env",
                                         "XDG_RUNTIME_DIR=" + runtime(), "XDG_CONFIG_HOME=" + config(), "HOME=" + base_};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    std::vector<std::string> inside(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv = {"nsenter", "-t", std::to_string(process_.pid()), "-m", "--"};
        for (const auto& arg : asUser(args)) argv.push_back(arg);
        return argv;
    }
    Output systemctl(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"systemctl", "--user", "--no-pager"};
        argv.insert(argv.end(), args.begin(), args.end());
        return capture(inside(argv), 60s);
    }
    std::string property(const std::string& unit, const std::string& name)
    {
        return trimmed(systemctl({"show", "-p", name, "--value", unit}).text);
    }

private:
    std::string base_, user_, group_, cgroup_;
    ChildProcess process_;
};

class KioskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "a user manager in a private mount namespace needs root";
        ASSERT_TRUE(fs::exists("/usr/bin/lumiloop-kiosk")) << "the package is not installed";
        const passwd* entry = getpwnam("nobody");
        ASSERT_NE(entry, nullptr);
        const std::string user = std::to_string(entry->pw_uid), group = std::to_string(entry->pw_gid);
        fs::create_directories(base.path() + "/run");
        fs::permissions(base.path() + "/run", fs::perms::owner_all);
        fs::create_directories(base.path() + "/config/systemd/user");
        fs::permissions(base.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        fs::create_directories(folder());
        makeClip({.path = folder() + "/1.avi", .colour = "0xFF0000", .width = 320, .height = 180, .seconds = 2});
        const Output escaped = capture({"systemd-escape", "--path", "--", folder()});
        ASSERT_EQ(escaped.code, 0);
        unit = "lumiloop@" + trimmed(escaped.text) + ".service";
        // The refresh units look at the folder sooner than their defaults.
        const std::string units = base.path() + "/config/systemd/user";
        fs::create_directories(units + "/lumiloop-refresh@.service.d");
        writeFile(units + "/lumiloop-refresh@.service.d/test.conf", "[Service]\nEnvironment=LUMILOOP_QUIET_SECONDS=2\n");
        ASSERT_EQ(runCommand({"chown", "-R", user + ":" + group, base.path()}, ""), 0);
        manager = std::make_unique<NobodysManager>(base.path(), user, group);
        ASSERT_TRUE(manager->waitReady()) << "the user manager did not start: " << readText(manager->log());
    }

    void TearDown() override
    {
        if (manager && HasFailure()) {
            std::cerr << "---- units ----\n"
                      << manager->systemctl({"list-units", "--all", "lumiloop*"}).text
                      << manager->systemctl({"show", "-p", "ActiveState,Result,ExecMainCode,ExecMainStatus,NRestarts", unit}).text
                      << "---- session ----\n"
                      << readText(base.path() + "/session.log") << "---- manager ----\n"
                      << readText(manager->log()) << "---------------\n";
        }
        if (session.running()) kill(-session.pid(), SIGTERM);
        session.stop();
        manager.reset();
    }

    std::string folder() const { return base.path() + "/show"; }
    std::string runtime() const { return base.path() + "/run"; }

    // What the kiosk unit runs on its terminal, with cage headless.
    void startSession()
    {
        ChildProcess::Options o;
        o.argv = manager->inside({"env", "LUMILOOP_FOLDER=" + folder(), "WLR_BACKENDS=headless",
                                  "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1", "/usr/bin/lumiloop-kiosk",
                                  "session"});
        o.environment = {"WAYLAND_DISPLAY", "DISPLAY", "NOTIFY_SOCKET", "DBUS_SESSION_BUS_ADDRESS"};
        o.logPath = base.path() + "/session.log";
        session = ChildProcess(o);
    }

    // The colour that covers cage's whole output, or 0.
    char screen()
    {
        std::string socket;
        for (const auto& entry : fs::directory_iterator(runtime())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("wayland-", 0) == 0 && entry.path().extension() != ".lock") socket = name;
        }
        if (socket.empty()) return 0;
        const std::string png = base.path() + "/screen.png", raw = base.path() + "/screen.rgb";
        fs::remove(png);
        if (runCommand(manager->asUser({"env", "WAYLAND_DISPLAY=" + socket, "grim", "-s", "0.125", png}), "", 30s) != 0)
            return 0;
        if (runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", png, "-f", "rawvideo", "-pix_fmt",
                        "rgb24", raw},
                       "", 30s) != 0)
            return 0;
        const std::string bytes = readText(raw);
        if (bytes.size() < 3) return 0;
        char seen = 0;
        for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
            const char c = classify({static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1]),
                                     static_cast<unsigned char>(bytes[i + 2])});
            if (seen && c != seen) return 0;
            seen = c;
        }
        return seen;
    }

    bool shows(char colour, std::chrono::seconds within)
    {
        return waitUntil(within, [&] { return screen() == colour; }, 300ms);
    }

    TempDir base;
    std::unique_ptr<NobodysManager> manager;
    std::string unit;
    ChildProcess session;
};

TEST_F(KioskTest, CageShowsTheServiceWhichComesBackAfterACrashAndTakesNewClipsWithoutEndingCage)
{
    startSession();
    ASSERT_TRUE(waitUntil(60s, [&] { return manager->property(unit, "ActiveState") == "active"; }))
        << "the show's service did not start in cage";
    ASSERT_TRUE(shows('R', 60s)) << "cage does not show the clip";
    EXPECT_EQ(manager->property(unit, "WatchdogUSec"), "10s");

    // A crash: the manager starts the player again, in the same cage.
    const std::string crashed = manager->property(unit, "MainPID");
    ASSERT_NE(crashed, "0");
    ASSERT_EQ(kill(std::stoi(crashed), SIGSEGV), 0);
    ASSERT_TRUE(waitUntil(60s, [&] {
        const std::string now = manager->property(unit, "MainPID");
        return now != crashed && now != "0" && manager->property(unit, "ActiveState") == "active";
    })) << "the crashed player did not come back";
    EXPECT_EQ(manager->property(unit, "NRestarts"), "1");
    ASSERT_TRUE(session.running()) << "cage ended with the crash";
    ASSERT_TRUE(shows('R', 60s));

    // New clips: the refresh units reload the show, which plays them; neither cage nor the
    // player starts again.
    const std::string player = manager->property(unit, "MainPID");
    makeClip({.path = base.path() + "/2.avi", .colour = "0x00FF00", .width = 320, .height = 180, .seconds = 2});
    fs::rename(base.path() + "/2.avi", folder() + "/2.avi");
    EXPECT_TRUE(shows('G', 90s)) << "the new clip did not reach the screen";
    EXPECT_EQ(manager->property(unit, "MainPID"), player) << "the player was started again, not reloaded";
    EXPECT_EQ(manager->property(unit, "NRestarts"), "1");
    ASSERT_TRUE(session.running()) << "cage ended with the reload";

    // An end that is no double-click (the service stopped): cage ends with 0, the session
    // with 1, so the kiosk unit starts it all again.
    ASSERT_EQ(manager->systemctl({"stop", unit}).code, 0);
    const auto code = session.waitExit(60s);
    ASSERT_TRUE(code.has_value()) << "cage still runs after its show's service stopped";
    EXPECT_EQ(*code, 1);
}

// The player ending with 0, as after a double-click (cage offers no pointer to click with here: a
// stand-in player ends with 0), ends the session with 0: the kiosk unit stays down.
TEST_F(KioskTest, AShowEndedWithZeroEndsTheSessionWithZero)
{
    const std::string units = manager->config() + "/systemd/user";
    fs::create_directories(units + "/lumiloop@.service.d");
    writeFile(units + "/lumiloop@.service.d/ends.conf",
              "[Service]\nType=simple\nWatchdogSec=0\nExecStart=\nExecStart=/bin/sh -c 'sleep 3; exit 0'\n");
    ASSERT_EQ(runCommand({"chown", "-R", "nobody:", units}, ""), 0);
    ASSERT_EQ(manager->systemctl({"daemon-reload"}).code, 0);
    startSession();
    const auto code = session.waitExit(60s);
    ASSERT_TRUE(code.has_value()) << "the session still runs after its show ended";
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(manager->property(unit, "Result"), "success");
}

}  // namespace

namespace {

// The installed kiosk unit, as an instance for a user, passes systemd's own checks.
TEST(KioskUnit, PassesSystemdVerification)
{
    const std::string unit = "/usr/lib/systemd/system/lumiloop-kiosk@.service";
    ASSERT_TRUE(fs::exists(unit)) << "the package is not installed";
    TempDir dir;
    const std::string instance = dir.path() + "/lumiloop-kiosk@signage.service";
    fs::copy_file(unit, instance);
    const Output verified = capture({"systemd-analyze", "verify", "--man=no", instance});
    EXPECT_EQ(verified.code, 0) << verified.text;
    EXPECT_EQ(verified.text, "");
}

}  // namespace
