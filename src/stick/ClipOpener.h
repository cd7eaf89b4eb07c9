// Whether a clip opens: its header read by the library that will play it, before a stick's clips
// replace a show's. An interface, so the copy's tests can say which clips open.
#pragma once

#include <atomic>
#include <string>

class ClipOpener {
public:
    virtual ~ClipOpener() = default;
    // Called on the copy's thread with a clip's full path; returns why it does not open, or ""
    // when it opens. Returns within its own bound, and soon after `cancel` turns true.
    virtual std::string whyNotOpening(const std::string& path, const std::atomic<bool>& cancel) = 0;
};
