// SPDX-License-Identifier: GPL-2.0-or-later
// When the show reads its clip list again, how long a clip boundary waits for the new list, and
// where the show goes on with it. No toolkit, no threads, no clock: the caller walks the folder
// (on a thread of its own), counts ticks and reports what happened.
#pragma once

#include "ShowCycle.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ListReload {
public:
    using List = std::vector<std::string>;
    // A walk of a folder takes milliseconds; one that hangs (a dead network share) must not hold
    // the show: a boundary holds the last picture for at most this many ticks in a row.
    static constexpr int kHoldTicks = 5'000 / ShowCycle::kTickMs;

    // Whether the caller starts a walk of the folder now.
    enum class Walk { None, Start };

    // The list is to be read again (the service manager's request, a stick's clips switched in).
    // A request while a walk is under way marks that walk as stale: it may have missed what
    // changed since it began, so another follows it.
    Walk requested();
    // The folder's clips are about to change (a stick's clips being switched in): boundaries hold
    // until the walk that follows the change (requested()) has ended, within kHoldTicks.
    void clipsChanging();
    // The clip at `index` of `current`, due next, is gone from the folder: the list is read again
    // at once, and the new list goes on after the clip that played before it (not from its start).
    Walk vanished(const List& current, std::size_t index);
    // The walk the caller started has ended with `list`. Walk::Start when it was stale: its list
    // is dropped and the caller walks again.
    Walk walked(List list);

    bool walking() const { return walking_; }

    // What a clip boundary does.
    struct Boundary {
        // Keep the last picture for this tick: the new list is on its way.
        bool hold = false;
        // The show goes on with this list, and `index` is the entry it steps on from (the next
        // clip is the one after it; -1 for the first).
        std::optional<List> list;
        std::int32_t index = -1;
    };
    // The show is at a clip boundary (a clip ended, or a tick with no clip open) playing
    // `current`. A boundary that holds spends one of its ticks. A walk's list that is empty
    // (the folder is left without clips) or the same as `current` changes nothing.
    Boundary atBoundary(const List& current);

private:
    bool walking_ = false;
    bool stale_ = false;
    bool changing_ = false;
    int heldTicks_ = 0;
    std::optional<List> read_;  // the last walk's list, not yet taken
    // After a clip vanished: the entries that played before it, the latest first; the new list
    // goes on after the first of them it still holds.
    std::optional<List> resumeAfter_;
};
