// SPDX-License-Identifier: GPL-2.0-or-later
// What the office makes of one screen's status: playing, failing, or silent (its status is older
// than a threshold: the screen is off, hung without its watchdog, or cut from the network).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

enum class ScreenState { Playing, Failing, Silent };

// `writtenMs`: when the status was written; a status from the future (the clocks differ) is fresh.
// A screen with nothing on it and no failure named is failing too: it shows no clip.
ScreenState screenState(std::int64_t writtenMs, std::int64_t nowMs, std::int64_t silentAfterMs,
                        std::size_t failures, bool clipOnScreen);

// A duration as a person writes it: "90" or "90s", "30m", "2h", "1d"; nothing for anything else
// (no number, another unit, zero, negative, too large).
std::optional<std::int64_t> parseDurationMs(const std::string& text);
