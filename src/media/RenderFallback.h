// SPDX-License-Identifier: GPL-2.0-or-later
// When the picture leaves the GPU path for the CPU's, for the rest of the run. Plain rules: the
// device tells what happened, the rule says what to do.
//
// - A failure of the GPU path (an OpenGL call, the context, libmpv's OpenGL renderer) during an
//   open waits for the open's end: the open's own events may bring it, and the clip it opens
//   is not cut off. The first reason seen is the one told.
// - A failure with no core to lose (the core could not be made with OpenGL) falls back at once.
// - A pending failure falls back before the next open starts, or once the open ends.
// - A clip with video opened on the GPU path whose first picture is not on screen in time has
//   OpenGL drawing nothing: it falls back.
// - Once on the CPU path, nothing brings the GPU path back.
#pragma once

#include <optional>
#include <string>

class RenderFallback {
public:
    explicit RenderFallback(bool gpu) : gpu_(gpu) {}

    bool onGpu() const { return gpu_; }

    // The GPU path failed; `inOpen` while an open is under way, `nothingToLose` when no core
    // exists yet. The reason to fall back now, or nothing (none due, or kept for the open's end).
    std::optional<std::string> failed(const std::string& why, bool inOpen, bool nothingToLose);
    // An open starts, or has ended: the reason to fall back now, when a failure is pending.
    std::optional<std::string> atOpenBoundary();
    // An open has ended well and nothing fell back: whether to watch for its first picture.
    bool watchFirstPicture(bool hasVideo, bool firstPictureShown) const;
    // The watch for the first picture ran out: the reason to fall back now, or nothing.
    std::optional<std::string> firstPictureOverdue(bool clipOpen, bool firstPictureShown, int boundSeconds) const;
    // The device has gone over to the CPU path.
    void fellBack();

private:
    bool gpu_;
    std::string pending_;
};
