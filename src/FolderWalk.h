// SPDX-License-Identifier: GPL-2.0-or-later
// One walk of the show folder for its clips, on a thread that nothing ever waits for.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The walk (ScanVideoFiles) runs on a detached thread that owns what it writes into, so storage
// that hangs (a dead network share, a stick in error recovery) holds neither the caller nor the
// program's exit: whoever holds the walk takes its list once it is there, or drops the walk,
// whose thread then ends on its own whenever the storage answers (or with the process).
class FolderWalk {
public:
    explicit FolderWalk(std::string folder);
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // The list, once the walk has ended; nothing while it runs. Taken once.
    std::optional<std::vector<std::string>> take();

private:
    struct State;
    std::shared_ptr<State> state_;
};
