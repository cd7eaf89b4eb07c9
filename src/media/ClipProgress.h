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

    // position > length - margin, compared in 64 bits so a length near the 32-bit minimum
    // cannot wrap around.
    bool ended() const { return std::int64_t{position} > std::int64_t{length} - kEndMargin; }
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

// Turns samples into readings that end the clip exactly once its real end has come.
// Times are milliseconds on any steady clock; the caller passes them in.
//
// - While the clip runs its position is the sample's, but at least the margin below the length:
//   the duration can be short of the real end (MPEG-PS has no duration field; it is estimated
//   from time stamps), and only the end of file says the end has come.
// - A clip whose duration is unknown is as long as kUnknownLength until its end of file, and
//   then as long as its position.
// - The end of file comes once the last picture is shown and all sound is decoded into the
//   output buffer, which can be well before the clip's duration has passed: a clip of one
//   picture lasting 15 s ends just after that picture, a clip with sound while its last few
//   hundred milliseconds are still to be heard, and a clip held open at its end stops one
//   frame short of its duration (a 3 s clip at 25 fps at 2.96). So after the end of file the
//   position goes on with the clock from its last running value (or from the start) until it
//   passes the end, and the last picture holds meanwhile. A clip whose file ends short of its
//   duration (a truncated copy) holds its last picture for the rest of its duration the same way.
// - A clip that ended by an error while playing reads as ended from then on.
class ClipProgress {
public:
    using Ms = std::int64_t;

    // A new clip: nothing read yet.
    void reset() { *this = ClipProgress(); }
    // Playing starts at this position (none before the first picture): the clip's clock runs
    // from here, so a clip that reaches its end of file before the first reading is still
    // held for its duration. Nothing changes once a running position was read.
    void start(std::optional<double> seconds, Ms now);
    // The reading for this sample taken at this time.
    Progress read(const ClipSample& sample, Ms now);
    // The clip is gone while playing (a read or decode error): ended from now on, at the
    // length last read, or at the position when that was unknown.
    void endByError();
    bool endedByError() const { return endedByError_; }
    // After an end of file that has not yet ended the clip: the time at which its held position
    // will have passed the end. Empty otherwise.
    std::optional<Ms> endDue() const { return endDue_; }

private:
    bool running_ = false;
    std::int32_t runningPosition_ = 0;  // the last position read while running, or the start
    Ms runningAt_ = 0;                  // when it was read
    Progress last_;
    bool endedByError_ = false;
    std::optional<Ms> endDue_;
};
