// SPDX-License-Identifier: GPL-2.0-or-later
// When a picture of the player may replace the one on screen. While a clip loads its pictures
// go nowhere visible, so the previous clip's last picture holds until the new clip's first one
// is there. Reads the load's state from its LoadOutcome, so that state has one source.
#pragma once

#include "media/LoadOutcome.h"

class FrameGate {
public:
    explicit FrameGate(const LoadOutcome& load) : load_(load) {}

    // A new clip loads: show nothing new until it is ready.
    void beginLoad();
    // After a successful load: show the first picture rendered while it loaded, or wait for
    // the first one to come (a loaded machine) and keep the last picture until then.
    void showFirstFrame() { publishing_ = true; }
    void awaitFirstFrame() { awaitingFirstFrame_ = true; }
    // Whether a picture of the new clip was rendered while it loaded.
    bool firstFrameRendered() const { return newFrameRendered_; }
    // Whether the open clip's pictures are on screen.
    bool publishing() const { return publishing_; }

    // A picture the player has ready (`newFrame`: a new one, not a redraw of the current one).
    // It counts as the open clip's latest picture on screen.
    bool countsAsShown(bool newFrame) const { return newFrame && !load_.loading(); }
    // It may go straight to the screen.
    bool mayShowDirect(bool newFrame) const;
    // It is worth rendering at all: while a clip loads only its first picture is of use.
    bool worthRendering(bool newFrame) const { return newFrame || !load_.loading(); }
    // It was rendered, or taken without rendering (`drawn` false): the gate opens for the first
    // picture of a clip that came after its open.
    void rendered(bool newFrame, bool drawn);
    // The widget asks for a picture (`wanted`: a new one, not a redraw): may it be drawn?
    bool mayDraw(bool wanted) const;

private:
    const LoadOutcome& load_;
    bool publishing_ = false;
    bool newFrameRendered_ = false;
    bool awaitingFirstFrame_ = false;
};
