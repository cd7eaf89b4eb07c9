// SPDX-License-Identifier: GPL-2.0-or-later
// When the show reads its clip list again and where it goes on with the new one.
#include "ListReload.h"

#include <unordered_map>
#include <utility>

ListReload::Walk ListReload::requested()
{
    // From here walking_ makes boundaries hold, so the announced change no longer has to.
    changing_ = false;
    if (walking_) {
        // However many requests arrive during one walk, a single further walk answers them.
        stale_ = true;
        return Walk::None;
    }
    walking_ = true;
    return Walk::Start;
}

void ListReload::clipsChanging()
{
    changing_ = true;
}

ListReload::Walk ListReload::vanished(const List& current, std::size_t index)
{
    List before;
    const std::size_t count = current.size();
    // Steps backwards around the list and leaves out the vanished entry: index 2 of 5 gives 1, 0,
    // 4, 3.
    for (std::size_t step = 1; step < count; ++step) before.push_back(current[(index + count - step) % count]);
    resumeAfter_ = std::move(before);
    if (walking_) {
        stale_ = true;
        return Walk::None;
    }
    walking_ = true;
    return Walk::Start;
}

ListReload::Walk ListReload::walked(List list)
{
    if (stale_) {
        // walking_ stays true, since the caller walks again and boundaries must go on holding.
        stale_ = false;
        return Walk::Start;
    }
    walking_ = false;
    read_ = std::move(list);
    return Walk::None;
}

ListReload::Boundary ListReload::atBoundary(const List& current)
{
    Boundary boundary;
    if (changing_ || walking_) {
        // Once 50 ticks are spent, boundaries stop holding until one finds neither a walk nor a
        // change pending, which resets the count.
        boundary.hold = heldTicks_ < kHoldTicks;
        if (boundary.hold) {
            ++heldTicks_;
            return boundary;
        }
    } else {
        heldTicks_ = 0;
    }
    if (!read_) return boundary;
    List list = std::move(*read_);
    read_.reset();
    // Used up even when the list is dropped below, so a later list does not resume from an
    // outdated place.
    std::optional<List> resumeAfter = std::move(resumeAfter_);
    resumeAfter_.reset();
    if (list.empty() || list == current) return boundary;
    if (resumeAfter) {
        std::unordered_map<std::string, std::int32_t> at;
        for (std::size_t i = 0; i < list.size(); ++i) at.emplace(list[i], static_cast<std::int32_t>(i));
        for (const std::string& entry : *resumeAfter) {
            if (const auto found = at.find(entry); found != at.end()) {
                boundary.index = found->second;
                break;
            }
        }
    }
    boundary.list = std::move(list);
    return boundary;
}
