// SPDX-License-Identifier: GPL-2.0-or-later
// Whether a name can be a clip file, checked off the GUI thread.
#include "media/ClipCheck.h"

#include "media/ClipFile.h"

#include <condition_variable>
#include <mutex>
#include <thread>

struct ClipCheck::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    const char* reason = nullptr;
};

ClipCheck::ClipCheck(const std::string& path) : ClipCheck(path, notAClip) {}

ClipCheck::ClipCheck(const std::string& path, Inspect inspect) : state_(std::make_shared<State>())
{
    // The thread holds the state: a check given up on still has it to write into.
    std::thread([state = state_, path, inspect = std::move(inspect)] {
        const char* reason = inspect(path);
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
