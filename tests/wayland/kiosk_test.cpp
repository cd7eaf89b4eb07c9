// The installed kiosk: what lumiloop-kiosk@USER.service runs on its terminal ("lumiloop-kiosk
// session"), here with cage on wlroots' headless backend in place of the terminal and a systemd
// user manager of the test's own in place of the user's. cage shows the user's own show service,
// which the manager restarts after a crash and reloads for new clips while cage and the picture
// stay; cage ends with 0 whatever happened, and the session's own code tells a double-click from
// any other end. Needs the installed package, cage, grim, ffmpeg, systemd and root.
#include "e2e/Harness.h"
#include "package/UserManager.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

class KioskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "a user manager in a private mount namespace needs root";
        ASSERT_TRUE(fs::exists("/usr/bin/lumiloop-kiosk")) << "the package is not installed";
        manager = std::make_unique<UserManager>(base.path());
        const auto started = manager->waitReady();
        if (started == UserManager::Start::Unsupported)
            GTEST_SKIP() << "this machine cannot run a systemd user manager: " << readText(manager->log());
        ASSERT_EQ(started, UserManager::Start::Ready) << readText(manager->log());
        fs::create_directories(folder());
        makeClip({.path = folder() + "/1.avi", .colour = "0xFF0000", .width = 320, .height = 180, .seconds = 2});
        const Output escaped = capture({"systemd-escape", "--path", "--", folder()});
        ASSERT_EQ(escaped.code, 0);
        unit = "lumiloop@" + trimmed(escaped.text) + ".service";
        // The refresh units look at the folder sooner than their defaults.
        const std::string units = manager->config() + "/systemd/user";
        fs::create_directories(units + "/lumiloop-refresh@.service.d");
        writeFile(units + "/lumiloop-refresh@.service.d/test.conf", "[Service]\nEnvironment=LUMILOOP_QUIET_SECONDS=2\n");
        ASSERT_EQ(manager->systemctl({"daemon-reload"}).code, 0);
    }

    void TearDown() override
    {
        if (manager && HasFailure()) {
            std::cerr << "---- units ----\n"
                      << manager->systemctl({"status", "--all", "-n", "30", "lumiloop*"}).text << "---- session ----\n"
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
        o.argv = manager->inside({"env", "XDG_RUNTIME_DIR=" + runtime(), "XDG_CONFIG_HOME=" + manager->config(),
                                  "HOME=" + base.path(), "LUMILOOP_FOLDER=" + folder(), "WLR_BACKENDS=headless",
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
        if (runCommand({"grim", "-s", "0.125", png}, "", 30s, {"XDG_RUNTIME_DIR=" + runtime(), "WAYLAND_DISPLAY=" + socket}) != 0)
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
    std::unique_ptr<UserManager> manager;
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
    fs::remove(folder() + "/1.avi");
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
    ASSERT_EQ(manager->systemctl({"daemon-reload"}).code, 0);
    startSession();
    const auto code = session.waitExit(60s);
    ASSERT_TRUE(code.has_value()) << "the session still runs after its show ended";
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(manager->property(unit, "Result"), "success");
}

}  // namespace
