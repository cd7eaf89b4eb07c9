// SPDX-License-Identifier: GPL-2.0-or-later
// What happens when a USB stick comes: look at it, plan, copy, switch, say what was done. Plain
// C++ on the copy's thread; the mount watch that starts it and the banner that shows its words
// are elsewhere (StickWatch).
#pragma once

#include "stick/ClipOpener.h"
#include "stick/StickPlan.h"

#include <atomic>
#include <functional>
#include <string>

class StickUpdate {
public:
    // What the update needs from around it; every call comes from the thread that runs it.
    struct Seams {
        // Says `text` on the screen, in the journal or both; called in the order things happen.
        enum class To { Screen, Journal, Both };
        std::function<void(const std::string& text, To to)> say;
        // Whether the stick is still mounted (asked before the commit).
        std::function<bool()> stickStillThere;
        // Asked just before the folder's clips change: false leaves the old set (the show is
        // ending); true tells the show that its clips are about to change.
        std::function<bool()> mayChange;
        ClipOpener* opener = nullptr;
        const std::atomic<bool>* cancel = nullptr;
    };

    struct Outcome {
        std::string text;     // the last words: shown, and in the journal; "" says nothing
        bool changed = false;  // the folder's clips may have changed: the show reads it again
    };

    // The stick mounted at `mount` and the show playing `showFolder`. A stick without a folder
    // "lumiloop" is not touched, and nothing is said.
    static Outcome run(const StickMount& mount, const std::string& showFolder, const Seams& seams);
};
