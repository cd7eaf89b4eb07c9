// SPDX-License-Identifier: GPL-2.0-or-later
// Child processes as the tests start them: ended with the test, their output in a file, the
// environment they see set up before they start.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Polls `done` every `interval` until it holds or `timeout` has passed; returns its last answer.
bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done,
               std::chrono::milliseconds interval = 50ms);

// A child process, ended by its id when this object goes.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> argv;
        std::string cwd = "/";
        std::string display;  // DISPLAY for the child; empty leaves it unset
        std::string logPath;  // stdout and stderr go here; empty sends them to /dev/null
        int keepFd = -1;      // a descriptor the child inherits under the same number
        // Changes to the inherited environment, in order: "NAME=value" sets, "NAME" removes.
        std::vector<std::string> environment;
    };

    ChildProcess() = default;
    explicit ChildProcess(const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // True while the process has not ended (reaps it once it has).
    bool running();
    // Waits for the end; its exit code, or 128 + signal. Nothing when still running at the timeout.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    std::optional<int> exitStatus() const { return status_; }
    // SIGTERM, then SIGKILL if it is still there after a grace period.
    void stop();
    const std::string& logPath() const { return logPath_; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string logPath_;
};

// Runs a command to its end: the one way the tests run a program and wait for it. Its exit code
// (128 + signal when a signal ended it, 127 when the program could not be run), or -1 when it
// did not end within `timeout` (it is then killed) or no process could be made. `environment` changes the child's environment as
// ChildProcess::Options::environment does. With `output`, what the command printed (standard
// output and standard error together) lands there; without, it is dropped.
int runCommand(const std::vector<std::string>& argv, const std::string& display = "",
               std::chrono::milliseconds timeout = 60s, const std::vector<std::string>& environment = {},
               std::string* output = nullptr);
