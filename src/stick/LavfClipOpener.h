// SPDX-License-Identifier: GPL-2.0-or-later
// A clip's header read by libavformat, the demuxer library libmpv plays .avi, .mpg and .wmv with.
#pragma once

#include "stick/ClipOpener.h"

#include <chrono>

class LavfClipOpener : public ClipOpener {
public:
    // `bound`: the longest one clip's check may take (the file was just written to this PC's
    // disk, so a healthy clip takes milliseconds).
    explicit LavfClipOpener(std::chrono::milliseconds bound = std::chrono::seconds(15));
    // The file is read through its own descriptor only: nothing in it (a playlist, a reference
    // to another file or an address) can make the check open anything else.
    std::string whyNotOpening(const std::string& path, const std::string& name,
                              const std::atomic<bool>& cancel) override;

private:
    std::chrono::milliseconds bound_;
};
