// SPDX-License-Identifier: GPL-2.0-or-later
// What a show tells those who watch it: the clips it read, the clip it put on screen, the clip
// that failed to open. The window calls these on the GUI thread; nothing here may block.
#pragma once

#include <string>
#include <vector>

class ShowObserver {
public:
    virtual ~ShowObserver() = default;
    // The clip list was read: at start (`reload` false) or again while the show runs.
    virtual void listRead(const std::vector<std::string>& clips, bool reload) = 0;
    // `path` opened and plays; the clip before it has left the screen.
    virtual void clipStarted(const std::string& path) = 0;
    // `path` failed to open, for `reason` (the text the error report shows and the journal keeps).
    virtual void clipFailed(const std::string& path, const std::string& reason) = 0;
};
