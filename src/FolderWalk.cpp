// SPDX-License-Identifier: GPL-2.0-or-later
// One walk of the show folder for its clips, on a thread that nothing ever waits for.
#include "FolderWalk.h"

#include "fsapi.h"

#include <mutex>
#include <thread>
#include <utility>

struct FolderWalk::State {
    std::mutex mutex;
    std::optional<std::vector<std::string>> list;
};

FolderWalk::FolderWalk(std::string folder) : state_(std::make_shared<State>())
{
    std::thread([state = state_, folder = std::move(folder)] {
        std::vector<std::string> list;
        ScanVideoFiles(folder, list);
        const std::lock_guard lock(state->mutex);
        state->list = std::move(list);
    }).detach();
}

std::optional<std::vector<std::string>> FolderWalk::take()
{
    const std::lock_guard lock(state_->mutex);
    return std::exchange(state_->list, std::nullopt);
}
