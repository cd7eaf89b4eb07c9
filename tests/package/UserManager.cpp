#include "package/UserManager.h"

#include "e2e/Harness.h"

#include <filesystem>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Output capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, const std::string& display)
{
    Output out;
    out.code = runCommand(argv, display, timeout, {}, &out.text);
    return out;
}

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

UserManager::UserManager(const std::string& base, bool privateMedia)
    : runtime_(base + "/run"), config_(base + "/config")
{
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    fs::create_directories(config_ + "/systemd/user");
    std::string script = "mkdir -p /run/systemd && mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/system && ";
    if (privateMedia) script += "mkdir -p /media && mount -t tmpfs tmpfs /media && ";
    script += "exec /lib/systemd/systemd --user";
    ChildProcess::Options o;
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

UserManager::UserManager(const Folders& folders) : runtime_(folders.runtime), config_(folders.config)
{
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    fs::create_directories(config_ + "/systemd/user");
    std::string as;
    if (!folders.uid.empty())
        as = "setpriv --reuid=" + folders.uid + " --regid=" + folders.gid + " --clear-groups -- ";
    ChildProcess::Options o;
    o.argv = {"env", "XDG_RUNTIME_DIR=" + runtime_, "XDG_CONFIG_HOME=" + config_, "HOME=" + folders.home,
              "unshare", "--mount", "--propagation", "private", "sh", "-c",
              "mkdir -p /run/systemd && mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/system && "
              "exec " + as + "/lib/systemd/systemd --user"};
    o.logPath = folders.logPath;
    process_ = ChildProcess(o);
}

UserManager::~UserManager()
{
    if (process_.running()) {
        systemctl({"exit"});
        if (!process_.waitExit(20s)) process_.stop();
    }
}

UserManager::Start UserManager::waitReady()
{
    const bool up = waitUntil(30s,
                              [&] {
                                  const auto state = trimmed(systemctl({"is-system-running"}).text);
                                  return state == "running" || state == "degraded" || !process_.running();
                              }) &&
                    process_.running();
    if (up) return Start::Ready;
    const std::string text = readText(log());
    return text.rfind("unshare:", 0) == 0 || text.find("mount:") != std::string::npos ? Start::Unsupported
                                                                                      : Start::Failed;
}

Output UserManager::systemctl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {
        "env", "XDG_RUNTIME_DIR=" + runtime_, "XDG_CONFIG_HOME=" + config_, "systemctl", "--user", "--no-pager"};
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
    return readText("/proc/" + std::to_string(process_.pid()) + "/mountinfo");
}
