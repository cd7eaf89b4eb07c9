// SPDX-License-Identifier: GPL-2.0-or-later
// What the installed package's tests share: running a command for its output, and a systemd
// user manager of their own.
#pragma once

#include "support/ChildProcess.h"

#include <chrono>
#include <string>
#include <vector>

class XServer;

struct Output {
    int code = -1;
    std::string text;  // stdout and stderr
};

// Runs a command to its end and returns its exit code and output; `timeout` is a generous limit.
Output capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = std::chrono::seconds(120),
               const std::string& display = "");

// Without the line breaks and spaces at its end.
std::string trimmed(std::string s);

// A systemd user manager of its own: private runtime and configuration folders, in a private
// mount namespace where /run/systemd/system exists (the manager refuses to start without it,
// and this machine's init is not systemd). With `privateMedia`, the namespace also has an empty
// /media of its own, where a test mounts its USB sticks.
class UserManager {
public:
    explicit UserManager(const std::string& base, bool privateMedia = false);
    // A user's manager as a login session would find it: its runtime folder is the session's (where
    // the session's own "systemctl --user" finds it), its configuration the user's ~/.config, its
    // log in `logPath`.
    // `uid`, `gid`: the user it runs as (empty: the test's own).
    struct Folders {
        std::string runtime, config, home, logPath;
        std::string uid, gid;
    };
    explicit UserManager(const Folders& folders);
    ~UserManager();
    UserManager(const UserManager&) = delete;
    UserManager& operator=(const UserManager&) = delete;

    // Waits for the manager to be up (running or degraded) under a generous limit. Unsupported:
    // a container without the right to make mount namespaces, where the units are only checked
    // by systemd-analyze. log() says why in both other cases.
    enum class Start { Ready, Unsupported, Failed };
    Start waitReady();
    // systemctl --user, run inside the manager's mount namespace.
    Output systemctl(const std::vector<std::string>& args);
    // A command line that runs `args` inside the manager's mount namespace, where its services
    // see the mounts made there.
    std::vector<std::string> inside(const std::vector<std::string>& args) const;
    Output inNamespace(const std::vector<std::string>& args) { return capture(inside(args), std::chrono::seconds(60)); }
    // Starts the show of `folder`, lumiloop@<the folder's path, escaped>.service, whose name goes
    // to `unit`; the show's MainPID. A start that fails fails the test.
    std::string startShow(const std::string& folder, std::string& unit);
    // A property of a unit, as `systemctl show` gives it.
    std::string property(const std::string& unit, const std::string& name);
    // The mount table as the manager's services see it.
    std::string mountinfo() const;

    const std::string& config() const { return config_; }
    const std::string& log() const { return process_.logPath(); }

private:
    std::string runtime_, config_;
    std::string uid_, gid_;  // the manager's user, when not the test's own
    std::string cgroup_;     // made for a manager of another user; removed with it
    ChildProcess process_;
};

// For a test's SetUp: waits for `manager` to be up; skips the test on a machine that cannot run a
// user manager and fails it (fatally) when the manager did not start, both with the manager's log.
// SetUp goes on after it only when neither happened: `if (IsSkipped() || HasFatalFailure()) return;`.
void waitReadyOrSkip(UserManager& manager);

// A picture of the screen of `x` as <name>.png, kept when LUMILOOP_TEST_SHOTS names a folder.
void screenshot(const XServer& x, const std::string& name);
