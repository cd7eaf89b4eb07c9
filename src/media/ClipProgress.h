// SPDX-License-Identifier: GPL-2.0-or-later
// How far a clip has got: one reading of its position and length, the end-of-clip rule, and the
// arithmetic that turns what a player library reports into such a reading.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

// A clip has ended once fewer than this many milliseconds of it remain.
inline constexpr std::int32_t kEndMargin = 10;
// The length of a clip whose duration is not known (yet).
inline constexpr std::int32_t kUnknownLength = std::numeric_limits<std::int32_t>::max();

// One reading of the open clip, in milliseconds.
struct Progress {
    std::int32_t position = 0;
    std::int32_t length = 0;
    // The player holds the clip short of its end: it has not reached its end of file yet, or
    // its last picture has not been on screen for its time yet. Such a reading has not ended,
    // whatever its numbers say.
    bool held = false;

    // Not held, and fewer than kEndMargin milliseconds remain; compared in 64 bits so a length
    // near the 32-bit minimum cannot wrap around.
    bool ended() const { return !held && std::int64_t{position} > std::int64_t{length} - kEndMargin; }
    bool lengthKnown() const { return length != kUnknownLength; }
    bool operator==(const Progress&) const = default;
};

// Milliseconds of a time in seconds, rounded and clamped to 32 bits; NaN counts as 0.
std::int32_t toMilliseconds(double seconds);

// What the library says about the clip at one moment; empty optionals are values it does not
// have (no time position before the first frame, no duration for some files).
struct ClipSample {
    std::optional<double> seconds;          // time position of the picture shown
    bool endOfFile = false;                 // the last picture is up and all sound is decoded
    std::optional<double> durationSeconds;  // the clip's duration as the file states or estimates it
};

// What the screen shows of the clip at the moment of a reading, in milliseconds on the same
// clock as the reading's time.
struct PictureState {
    // How long until a picture held back for its display time goes up; empty for none.
    std::optional<std::int64_t> dueIn;
    // When the latest picture of the clip went up; empty before the first.
    std::optional<std::int64_t> shownAt;
};

// Turns samples into readings that end the clip exactly once its real end has come.
// Times are milliseconds on any steady clock; the caller passes them in.
//
// - While the clip runs (no end of file yet) the reading is held: the duration can be short of
//   the real end (MPEG-PS has no duration field; it is estimated from time stamps), and only
//   the end of file says the end has come. The position is the sample's, at most the length.
//   A negative duration is nonsense from a damaged file: such a reading ends at once.
// - A clip whose duration is unknown is as long as kUnknownLength until its end of file, and
//   then as long as its position.
// - The end of file comes once the last picture is shown and all sound is decoded into the
//   output buffer, which can be well before the clip's duration has passed: a clip of one
//   picture lasting 15 s ends just after that picture, a clip with sound while its last few
//   hundred milliseconds are still to be heard, and a clip held open at its end stops one
//   frame short of its duration (a 3 s clip at 25 fps at 2.96). So after the end of file the
//   position goes on with the clock from its last running value (or from the start), and the
//   reading is held until fewer than kEndMargin milliseconds of the clip remain. A clip whose
//   file ends short of its duration (a truncated copy) holds the same way.
// - The player's clock and its end of file run ahead of the screen: the last picture may still
//   wait for its display time, or be up only since a moment. A reading that would end the
//   clip is held until that picture has been up for one picture's time (at most
//   kPictureHoldCap from the reading), so the switch to the next clip cuts no frame.
// - A clip that ended by an error while playing reads as ended from then on.
class ClipProgress {
public:
    using Ms = std::int64_t;
    // The longest a reading that would end the clip waits for its last picture.
    static constexpr Ms kPictureHoldCap = 1000;

    // A new clip: nothing read yet.
    void reset() { *this = ClipProgress(); }
    // How long one picture of the clip lasts, from its container's rate: none without video,
    // 40 ms for a rate that is missing or nonsense (0, or 90000 for a still picture).
    void setPictures(bool hasVideo, std::optional<double> fps);
    // Playing starts at this position (none before the first picture): the clip's clock runs
    // from here, so a clip that reaches its end of file before the first reading is still
    // held for its duration. Nothing changes once a running position was read.
    void start(std::optional<double> seconds, Ms now);
    // The reading for this sample taken at this time, with the screen as it is then.
    Progress read(const ClipSample& sample, Ms now, const PictureState& picture = {});
    // The clip is gone while playing (a read or decode error): ended from now on, at the
    // length last read, or at the position when that was unknown.
    void endByError();
    // After a reading that is held only by time (the rest of the clip after its end of file,
    // or its last picture's time): when the same sample will read as ended. Empty otherwise.
    std::optional<Ms> endDue() const { return endDue_; }

private:
    bool running_ = false;
    std::int32_t runningPosition_ = 0;  // the last position read while running, or the start
    Ms runningAt_ = 0;                  // when it was read
    Progress last_;
    bool endedByError_ = false;
    std::optional<Ms> endDue_;
    Ms picturePeriod_ = 0;
};
