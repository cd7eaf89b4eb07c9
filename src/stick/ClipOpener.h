// SPDX-License-Identifier: GPL-2.0-or-later
// Whether a clip opens: its header read by the library that will play it, before a stick's clips
// replace a show's. An interface, so the copy's tests can say which clips open.
#pragma once

#include <atomic>
#include <string>

class ClipOpener {
public:
    virtual ~ClipOpener() = default;
    // Called on the copy's thread with the full path of a clip's file and the clip's own name
    // (the staged copy has a number for its name; the extension of `name` hints at the format, as
    // the clip's name will for the player). Returns why it does not open, or "" when it opens;
    // returns within its own bound, and soon after `cancel` turns true.
    virtual std::string whyNotOpening(const std::string& path, const std::string& name,
                                      const std::atomic<bool>& cancel) = 0;
};
