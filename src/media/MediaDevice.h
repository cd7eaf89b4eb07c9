// SPDX-License-Identifier: GPL-2.0-or-later
// What the playback cycle needs from a media player: open a file, show it, play it, poll it.
#pragma once

#include "media/ClipProgress.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

class QWidget;

// Destination area of the picture, in pixels of the display widget; Right and Bottom exclusive.
struct TRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
};

// Raised by a device that fails; what() is the multimedia library's own message.
class MediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MediaDevice {
public:
    virtual ~MediaDevice() = default;

    // The widget the picture goes into. Set once, before the first open.
    virtual void setDisplay(QWidget* display) = 0;
    // Names the file that the next open() opens.
    virtual void setFileName(const std::string& path) = 0;
    // Names the file the show will open first, so the device can start loading it while the
    // window comes up. A hint only, and taken only while nothing is open: open() opens the file
    // setFileName named, and a file that cannot be opened fails in that open(), not here.
    virtual void setNextFileName(const std::string& path) = 0;
    // Closes a clip that is still open, then opens the named file paused at its start.
    // Waits until the file is ready; throws MediaError with the library's text on failure.
    // A file that is no clip (a FIFO, a socket, a device) fails at once. While a slow open
    // waits, the application's pending events are delivered, so input is taken meanwhile:
    // the handlers that run then must not start another open.
    virtual void open() = 0;
    // Called while open() waits (from a handler it delivered): open() returns at once with
    // nothing open and without an error. Used when the show ends during a slow open.
    virtual void cancelOpen() = 0;
    // Places and stretches the picture over this rectangle of the display.
    virtual void setDisplayRect(const TRect& rect) = 0;
    // Starts playing from the current position and returns at once.
    virtual void play() = 0;
    // One reading of the open clip: its position and length in milliseconds, taken together.
    // The clip has ended once the reading says so (Progress::ended). Throws MediaError when
    // nothing is open.
    virtual Progress progress() = 0;
    // The position of a reading; 0 when nothing is open.
    virtual std::int32_t position() = 0;
    // The length of a reading; throws MediaError when nothing is open.
    virtual std::int32_t length() = 0;
    // Stops and closes the clip; the last picture stays until the next clip shows its first.
    virtual void close() = 0;

    // Called from the event loop (never from inside a call to this device) as soon as the device
    // learns that the open clip may have reached its end: its end of file, an error that ended
    // it, or the moment its held last picture has lasted to the end. The listener takes a
    // reading to decide; without one the end is seen at the next reading anyway.
    void setProgressListener(std::function<void()> listener) { progressListener_ = std::move(listener); }

protected:
    void notifyProgress()
    {
        if (progressListener_) progressListener_();
    }

private:
    std::function<void()> progressListener_;
};
