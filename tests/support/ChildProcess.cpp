// SPDX-License-Identifier: GPL-2.0-or-later
// Child processes as the tests start them.
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

// Starts a program with a chosen environment, working folder and log, follows it by its process id
// and makes sure it ends with the object that owns it. The constructor forks and stores the id;
// running() collects the exit status once and keeps it, and waitExit(), stop() and the destructor
// all go through running(). runCommand() wraps this into one call with a timeout and, on request,
// the collected output.
extern char** environ;

// The condition is tested before the clock, so it gets one try even with a timeout of zero, and a
// success during the last sleep still counts.
bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done, std::chrono::milliseconds interval)
{
    const auto deadline = Clock::now() + timeout;
    while (true) {
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(interval);
    }
}

ChildProcess::ChildProcess(const Options& options) : logPath_(options.logPath)
{
    // Everything the child needs is prepared before fork: only exec-safe calls after it.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The child must reach the test's X server and nothing else.
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            entry.rfind("QT_QPA_PLATFORM=", 0) == 0 || entry.rfind("XAUTHORITY=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    if (!options.display.empty()) env.push_back("DISPLAY=" + options.display);
    // "NAME=value" replaces a variable and a bare "NAME" removes it. The search includes the
    // equals sign, so LANG does not hit LANGUAGE. This runs after DISPLAY is set and can therefore
    // override it.
    for (const std::string& change : options.environment) {
        const std::string name = change.substr(0, change.find('='));
        std::erase_if(env, [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
        if (change.find('=') != std::string::npos) env.push_back(change);
    }
    std::vector<char*> envp;
    // These pointers lead into the strings of env, which must not change from here until the exec.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = options.argv;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = options.logPath.empty() ? "/dev/null" : options.logPath;
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A test that dies must not leave its X server or player behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before the prctl call, its death signal would never come; a changed
        // parent id reveals that.
        if (getppid() != parent) _exit(127);
        setpgid(0, 0);
        const int in = open("/dev/null", O_RDONLY);
        // Opened before the chdir, so a relative log path counts from the parent's folder.
        // Appending keeps what an earlier child wrote.
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in >= 0) dup2(in, 0);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // Clears the close-on-exec flag, so that this one descriptor stays open in the new
        // program.
        if (options.keepFd >= 0) fcntl(options.keepFd, F_SETFD, 0);
        if (chdir(options.cwd.c_str()) != 0) _exit(126);
        execvpe(argv[0], argv.data(), envp.data());
        // Reached when the exec failed. A missing program thus shows as exit status 127, not as an
        // exception. _exit skips the exit handlers and buffers copied from the parent.
        _exit(127);
    }
    pid_ = pid;
}

ChildProcess::~ChildProcess()
{
    stop();
}

// The source is left with the id -1, so its destructor has no process to stop.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_), logPath_(std::move(other.logPath_))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        // Without this the child held so far would run on with no owner.
        stop();
        pid_ = std::exchange(other.pid_, -1);
        status_ = other.status_;
        logPath_ = std::move(other.logPath_);
    }
    return *this;
}

// Collects the child as soon as it has ended: its exit code, or 128 plus the signal, such as 137
// for SIGKILL (9). The stored status blocks further waits, because the kernel may give a collected
// id to another process.
bool ChildProcess::running()
{
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    if (r == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    else
        status_ = -1;
    return false;
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout)
{
    if (!running()) return status_;
    // The kernel tells when the process ends: its pidfd becomes readable. No polling, so a test
    // that waits for a program takes no longer than the program.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    // Kernels without this call are served by checking every 10 ms.
    if (fd < 0) {
        waitUntil(
            timeout, [&] { return !running(); }, 10ms);
        return status_;
    }
    pollfd ended{fd, POLLIN, 0};
    const auto deadline = Clock::now() + timeout;
    while (running()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        // poll takes an int, so longer waits are cut into turns of at most a minute; the loop goes
        // on until the deadline.
        if (::poll(&ended, 1, static_cast<int>(std::min<long long>(left, 60'000))) < 0 && errno != EINTR) {
            waitUntil(
                std::chrono::milliseconds(left), [&] { return !running(); }, 10ms);
            break;
        }
    }
    ::close(fd);
    return status_;
}

void ChildProcess::stop()
{
    if (!running()) return;
    kill(pid_, SIGTERM);
    // Tests whether there is a status, not its value: an exit code of 0 counts as ended too.
    if (waitExit(3s)) return;
    kill(pid_, SIGKILL);
    waitExit(5s);
}

// Returns the exit code, or -1 when the time ran out, the fork failed or no output file could be
// made.
int runCommand(const std::vector<std::string>& argv, const std::string& display, std::chrono::milliseconds timeout,
               const std::vector<std::string>& environment, std::string* output)
{
    ChildProcess::Options options;
    options.argv = argv;
    options.display = display;
    options.environment = environment;
    std::string logPath;
    if (output) {
        // A file rather than a pipe: a chatty command never blocks on a reader that only waits.
        std::string pattern = (fs::temp_directory_path() / "lumiloop-output-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0) return -1;
        ::close(fd);
        logPath = options.logPath = pattern;
    }
    int code = -1;
    try {
        // Lives only inside the try block: a command that overran its time is stopped there,
        // before its output is read.
        ChildProcess child(options);
        if (auto status = child.waitExit(timeout)) code = *status;
    } catch (const std::exception&) {
        code = -1;
    }
    if (output) {
        std::ifstream in(logPath, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        *output = text.str();
        std::error_code ignored;
        fs::remove(logPath, ignored);
    }
    return code;
}
