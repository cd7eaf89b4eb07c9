// SPDX-License-Identifier: GPL-2.0-or-later
// When a show's status folder is written: only what changed, the status at most once a minute
// (and at least every ten minutes, so the office can tell a quiet screen from a dead one), the
// picture at most every five minutes, the play log in batches at most once a minute. An SD card
// sees a few kilobytes a minute.
#pragma once

#include <cstdint>
#include <optional>

class StatusSchedule {
public:
    static constexpr int kStatusMinutes = 1;
    static constexpr int kPictureMinutes = 5;
    static constexpr int kPlayLogMinutes = 1;
    static constexpr int kHeartbeatMinutes = 10;
    // A new clip is on screen this long before its picture is taken: its first frame is drawn.
    static constexpr std::int64_t kPictureSettleMs = 300;

    // `minuteMs` is the length of a minute: 60000, shorter only in tests of the whole show.
    explicit StatusSchedule(std::int64_t minuteMs = 60'000) : minuteMs_(minuteMs) {}

    // Something the status file says has changed.
    void statusChanged() { statusDirty_ = true; }
    // Another clip came on screen at `nowMs`.
    void pictureChanged(std::int64_t nowMs);
    // The play log has lines to append.
    void playLogAdded() { playLogDirty_ = true; }

    struct Due {
        bool status = false;
        bool picture = false;
        bool playLog = false;
        bool operator==(const Due&) const = default;
    };
    // What is to be written at `nowMs`; what it returns counts as written then. A clock set back
    // (the wall clock) counts as the period having passed.
    Due take(std::int64_t nowMs);

private:
    bool elapsed(const std::optional<std::int64_t>& last, std::int64_t nowMs, int minutes) const;

    std::int64_t minuteMs_;
    bool statusDirty_ = false;
    bool playLogDirty_ = false;
    std::optional<std::int64_t> pictureChangedAt_;  // a clip whose picture is not taken yet
    std::optional<std::int64_t> statusWritten_, pictureWritten_, playLogWritten_;
};
