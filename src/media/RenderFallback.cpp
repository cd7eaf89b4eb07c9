// SPDX-License-Identifier: GPL-2.0-or-later
// When the picture leaves the GPU path for the CPU's.
#include "media/RenderFallback.h"

// Holds whether the GPU path is in use and the first failure kept back during an open, and answers
// from these with a reason to fall back or nothing. Giving a reason changes no state; fellBack
// does, and after it every query answers nothing or false.
std::optional<std::string> RenderFallback::failed(const std::string& why, bool inOpen, bool nothingToLose)
{
    if (!gpu_) return std::nullopt;
    if (inOpen && !nothingToLose) {
        if (pending_.empty()) pending_ = why;
        return std::nullopt;
    }
    // A held reason wins: with "A" pending, a failure "B" returns "A".
    return pending_.empty() ? why : pending_;
}

std::optional<std::string> RenderFallback::atOpenBoundary()
{
    if (!gpu_ || pending_.empty()) return std::nullopt;
    return pending_;
}

bool RenderFallback::watchFirstPicture(bool hasVideo, bool firstPictureShown) const
{
    return gpu_ && pending_.empty() && hasVideo && !firstPictureShown;
}

std::optional<std::string> RenderFallback::firstPictureOverdue(bool clipOpen, bool firstPictureShown,
                                                               int boundSeconds) const
{
    if (!gpu_ || !clipOpen || firstPictureShown) return std::nullopt;
    return "OpenGL showed no picture of the clip within " + std::to_string(boundSeconds) + " s";
}

void RenderFallback::fellBack()
{
    gpu_ = false;
    pending_.clear();
}
