// SPDX-License-Identifier: GPL-2.0-or-later
#include "package/UserManager.h"

#include "e2e/Harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The exit code comes back as the return value while the text arrives through the pointer, so one
// Output holds both; a caller that ignores it lets a failed command pass silently.
Output capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, const std::string& display)
{
    Output out;
    out.code = runCommand(argv, display, timeout, {}, &out.text);
    return out;
}

// Only line feeds and spaces go, so "running \n" becomes "running", while a tab at the end would
// stay. An empty string comes back empty.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Starts the manager without waiting for it; waitReady() has to succeed before units are started
// or queried.
UserManager::UserManager(const std::string& base, bool privateMedia)
    : runtime_(base + "/run"), config_(base + "/config")
{
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    fs::create_directories(config_ + "/systemd/user");
    // Joined with &&, the steps stop at the first failure. The final exec replaces the shell, so
    // the manager keeps the process id that inside() and mountinfo() rely on.
    std::string script = "mkdir -p /run/systemd && mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/system && ";
    if (privateMedia) script += "mkdir -p /media && mount -t tmpfs tmpfs /media && ";
    script += "exec /lib/systemd/systemd --user";
    ChildProcess::Options o;
    // Private propagation keeps the tmpfs mounts from spreading to the machine's own mount table.
    o.argv = {"env",
              "XDG_RUNTIME_DIR=" + runtime_,
              "XDG_CONFIG_HOME=" + config_,
              "HOME=" + base,
              "unshare",
              "--mount",
              "--propagation",
              "private",
              "sh",
              "-c",
              script};
    o.logPath = base + "/manager.log";
    process_ = ChildProcess(o);
}

UserManager::UserManager(const Folders& folders)
    : runtime_(folders.runtime), config_(folders.config), uid_(folders.uid), gid_(folders.gid)
{
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    fs::create_directories(config_ + "/systemd/user");
    std::string move, as;
    if (!folders.uid.empty()) {
        // The manager puts itself into a cgroup of its own below the one it starts in, which
        // must be the user's to write: a cgroup made for it here, as logind delegates one.
        const std::string own = readText("/proc/self/cgroup");
        // The line starting "0::" names the cgroup v2 path. For "0::/a/b\n" the line break is at
        // 7, so 4 characters are taken: "/a/b".
        const auto at = own.find("0::");
        // On a hybrid layout the v2 hierarchy is mounted one level deeper, under unified.
        const std::string root = fs::exists("/sys/fs/cgroup/unified/cgroup.procs") ? "/sys/fs/cgroup/unified" : "/sys/fs/cgroup";
        if (at != std::string::npos) {
            std::string path = own.substr(at + 3, own.find('\n', at) - at - 3);
            // Cleared because the name appended next brings its own slash.
            if (path == "/") path.clear();
            cgroup_ = root + path + "/lumiloop-user-manager-" + std::to_string(getpid());
            fs::create_directories(cgroup_);
            runCommand({"chown", "-R", folders.uid + ":" + folders.gid, cgroup_}, "");
            // The shell moves itself, and the later exec keeps it in that cgroup, so the manager
            // starts there.
            move = "echo $$ > " + cgroup_ + "/cgroup.procs && ";
        }
        as += "setpriv --reuid=" + folders.uid + " --regid=" + folders.gid + " --clear-groups -- ";
    }
    ChildProcess::Options o;
    // The mounts and the cgroup move come before setpriv, while the shell still has the test's
    // rights; only the manager itself runs as the other user.
    o.argv = {"env", "XDG_RUNTIME_DIR=" + runtime_, "XDG_CONFIG_HOME=" + config_, "HOME=" + folders.home,
              "unshare", "--mount", "--propagation", "private", "sh", "-c",
              "mkdir -p /run/systemd && mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/system && " + move +
                  "exec " + as + "/lib/systemd/systemd --user"};
    o.logPath = folders.logPath;
    process_ = ChildProcess(o);
}

UserManager::~UserManager()
{
    // Asking for "exit" needs a live process, because systemctl() enters its namespace by process
    // id. Stopping it directly is the fallback after 20 seconds.
    if (process_.running()) {
        systemctl({"exit"});
        if (!process_.waitExit(20s)) process_.stop();
    }
    if (!cgroup_.empty()) {
        // Empty once the manager has ended: its own cgroups first, then the one made for it.
        std::vector<std::string> dirs;
        // With an error code, a directory that vanishes ends the walk instead of throwing out of
        // the destructor.
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(cgroup_, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            if (it->is_directory(error)) dirs.push_back(it->path().string());
        }
        // The walk lists parents before children, and rmdir needs children gone first: "a", "a/b"
        // is removed as "a/b", "a". The control files inside a cgroup don't hinder rmdir.
        for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) ::rmdir(d->c_str());
        ::rmdir(cgroup_.c_str());
    }
}

UserManager::Start UserManager::waitReady()
{
    // The wait also ends early when the process dies, so running() is checked again to tell that
    // from success. "degraded" counts as up: some unit failed, but the manager answers.
    const bool up = waitUntil(30s,
                              [&] {
                                  const auto state = trimmed(systemctl({"is-system-running"}).text);
                                  return state == "running" || state == "degraded" || !process_.running();
                              }) &&
                    process_.running();
    if (up) return Start::Ready;
    const std::string text = readText(log());
    // A log beginning with "unshare:" or containing "mount:" means Unsupported; anything else, a
    // plain timeout included, is Failed.
    return text.rfind("unshare:", 0) == 0 || text.find("mount:") != std::string::npos ? Start::Unsupported
                                                                                      : Start::Failed;
}

Output UserManager::systemctl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv;
    // A manager answers its own user only.
    if (!uid_.empty()) argv = {"setpriv", "--reuid=" + uid_, "--regid=" + gid_, "--clear-groups", "--"};
    // XDG_RUNTIME_DIR leads systemctl to this manager's socket. inside() puts nsenter ahead of
    // setpriv, so the namespace is entered before the user changes.
    argv.insert(argv.end(), {"env", "XDG_RUNTIME_DIR=" + runtime_, "XDG_CONFIG_HOME=" + config_, "systemctl", "--user",
                             "--no-pager"});
    argv.insert(argv.end(), args.begin(), args.end());
    return capture(inside(argv), 60s);
}

std::vector<std::string> UserManager::inside(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv = {"nsenter", "-t", std::to_string(process_.pid()), "-m", "--"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::string UserManager::property(const std::string& unit, const std::string& name)
{
    return trimmed(systemctl({"show", "-p", name, "--value", unit}).text);
}

std::string UserManager::mountinfo() const
{
    // The kernel shows the table of that process's namespace, so there is no need to enter it.
    return readText("/proc/" + std::to_string(process_.pid()) + "/mountinfo");
}

std::string UserManager::startShow(const std::string& folder, std::string& unit)
{
    // Escaping turns "/media/My Stick" into "media-My\x20Stick", which fits in a unit name.
    const std::string instance = trimmed(capture({"systemd-escape", "--path", "--", folder}).text);
    unit = "lumiloop@" + instance + ".service";
    const Output started = systemctl({"start", unit});
    // EXPECT records the failure and carries on, so a MainPID is still returned; systemd gives "0"
    // when there is no main process.
    EXPECT_EQ(started.code, 0) << started.text;
    return property(unit, "MainPID");
}

void waitReadyOrSkip(UserManager& manager)
{
    // The skip and assert macros below return from this function only, hence the check callers
    // make afterwards.
    const auto started = manager.waitReady();
    if (started == UserManager::Start::Unsupported)
        GTEST_SKIP() << "this machine cannot run a systemd user manager: " << readText(manager.log());
    ASSERT_EQ(started, UserManager::Start::Ready)
        << "the systemd user manager did not start: " << readText(manager.log());
}

void screenshot(const XServer& x, const std::string& name)
{
    const char* folder = std::getenv("LUMILOOP_TEST_SHOTS");
    if (!folder || !*folder) return;
    fs::create_directories(folder);
    // The grabber takes the display from "-i". The result is ignored, so a failed picture doesn't
    // fail the test.
    capture({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
             std::to_string(x.width()) + "x" + std::to_string(x.height()), "-i", x.display(), "-frames:v", "1",
             std::string(folder) + "/" + name + ".png"});
}
