// SPDX-License-Identifier: GPL-2.0-or-later
// What a clip's file is, as far as the journal and the show need to know: there or gone, its
// kind and size, whether it can be read. Looked at off the GUI thread, within a bound.
#pragma once

#include <chrono>
#include <string>

struct FileFacts {
    enum class State {
        Gone,     // no file of that name (deleted or renamed meanwhile)
        There,    // something of that name exists; `description` says what
        Unknown,  // the storage did not answer within the bound, or would not say
    };
    State state = State::Unknown;
    // In a few words for the journal: "a file of 1234 bytes", "an empty file", "not readable:
    // Permission denied", "no such file".
    std::string description;
};

// The look (stat and access of the name) runs on a detached thread: storage that hangs holds the
// caller for `bound` at most, and the thread ends on its own when the storage answers.
FileFacts lookAtFile(const std::string& path, std::chrono::milliseconds bound);
