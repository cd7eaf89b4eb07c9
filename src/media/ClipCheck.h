// SPDX-License-Identifier: GPL-2.0-or-later
// Whether a name can be a clip file, checked off the GUI thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// The check (a stat() of the name) runs on a thread of its own, so storage that answers slowly
// (a network share, a stick in error recovery, a disk waking up) never holds the caller: it waits
// as long as it chooses and may give up. A check given up on ends on its own thread later.
class ClipCheck {
public:
    // What the check asks of the name: notAClip, or a test's stand-in that answers when the test
    // lets it (storage as slow as the test wants, without waiting on a clock).
    using Inspect = std::function<const char*(const std::string& path)>;

    explicit ClipCheck(const std::string& path);
    ClipCheck(const std::string& path, Inspect inspect);

    // Waits at most `timeout` for the answer; true once it is there.
    bool wait(std::chrono::milliseconds timeout);
    bool done() const;
    // Once done: why the name cannot be a clip (a FIFO or a socket would make the open wait for
    // a writer, a device or a folder is no clip), or nullptr when it may be one. A name that does
    // not exist may be one here: the open reports it.
    const char* reason() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
