// SPDX-License-Identifier: GPL-2.0-or-later
// Lets one thread wait until another says something happened, without missing a word said
// between its look and its wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class WakeCounter {
public:
    // Any thread: something happened.
    void wake()
    {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        condition_.notify_one();
    }
    // What has happened so far, to wait for more.
    std::uint64_t seen()
    {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // Waits until something happened after `seen`, or until the time.
    void waitAfter(std::uint64_t seen, std::chrono::steady_clock::time_point until)
    {
        std::unique_lock lock(mutex_);
        condition_.wait_until(lock, until, [&] { return count_ != seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    std::uint64_t count_ = 0;
};
