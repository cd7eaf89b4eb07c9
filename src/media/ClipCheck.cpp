// Whether a name can be a clip file, checked off the GUI thread.
#include "media/ClipCheck.h"

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

struct ClipCheck::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    const char* reason = nullptr;
};

const char* ClipCheck::notAClip(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return nullptr;
    if (S_ISREG(info.st_mode)) return nullptr;
    if (S_ISFIFO(info.st_mode)) return "the file is a named pipe (FIFO), not a clip";
    if (S_ISSOCK(info.st_mode)) return "the file is a socket, not a clip";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "the file is a device, not a clip";
    if (S_ISDIR(info.st_mode)) return "the name is a folder, not a clip";
    return "the file is not a regular file, not a clip";
}

ClipCheck::ClipCheck(const std::string& path) : state_(std::make_shared<State>())
{
    // The thread holds the state: a check given up on still has it to write into.
    std::thread([state = state_, path] {
        const char* reason = notAClip(path);
        {
            std::lock_guard lock(state->mutex);
            state->reason = reason;
            state->done = true;
        }
        state->changed.notify_all();
    }).detach();
}

bool ClipCheck::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [this] { return state_->done; });
}

bool ClipCheck::done() const
{
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

const char* ClipCheck::reason() const
{
    std::lock_guard lock(state_->mutex);
    return state_->reason;
}
