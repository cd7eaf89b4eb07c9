// SPDX-License-Identifier: GPL-2.0-or-later
// Proof of play: each clip that came on screen, when and for how long, kept until the next batch
// is appended to the play log; and when that log is rotated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct PlayEntry {
    std::string clip;
    std::int64_t startMs = 0;
    std::int64_t shownMs = 0;
    bool operator==(const PlayEntry&) const = default;
};

class PlayLog {
public:
    // The log is rotated (the previous one kept beside it) before it would pass this size.
    static constexpr std::uint64_t kRotateBytes = 512 * 1024;

    // `clip` came on screen at `nowMs`: the clip before it has left the screen then.
    void started(const std::string& clip, std::int64_t nowMs);
    // The clip on screen left it at `nowMs` without another taking its place (an open failed, the
    // show ends). Returns whether an entry was completed.
    bool ended(std::int64_t nowMs);
    // The completed entries not yet written, oldest first; taking them empties the batch.
    std::vector<PlayEntry> takeBatch();
    bool hasBatch() const { return !batch_.empty(); }

    // Whether a log of `currentBytes` is rotated before `addingBytes` are appended: a batch larger
    // than the limit still goes into a fresh log whole.
    static bool rotateBefore(std::uint64_t currentBytes, std::uint64_t addingBytes,
                             std::uint64_t limit = kRotateBytes);

private:
    std::optional<PlayEntry> onScreen_;
    std::vector<PlayEntry> batch_;
};
