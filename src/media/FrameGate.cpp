// SPDX-License-Identifier: GPL-2.0-or-later
// When a picture of the player may replace the one on screen.
#include "media/FrameGate.h"

void FrameGate::beginLoad()
{
    publishing_ = false;
    newFrameRendered_ = false;
    awaitingFirstFrame_ = false;
}

bool FrameGate::mayShowDirect(bool newFrame) const
{
    return !load_.loading() && (publishing_ || (awaitingFirstFrame_ && newFrame));
}

void FrameGate::rendered(bool newFrame, bool drawn)
{
    if (!newFrame) return;
    if (load_.loading() && load_.loaded()) newFrameRendered_ = true;
    if (drawn && awaitingFirstFrame_ && !load_.loading()) {
        // A late first picture: redraws before it would show black instead of the last picture.
        awaitingFirstFrame_ = false;
        publishing_ = true;
    }
}

bool FrameGate::mayDraw(bool wanted) const
{
    // While a clip loads the current picture may be the previous clip's or none; after a stop
    // there is none: the widget keeps what it shows.
    return !load_.loading() && (publishing_ || (wanted && awaitingFirstFrame_));
}
