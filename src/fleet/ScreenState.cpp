// SPDX-License-Identifier: GPL-2.0-or-later
// What the office makes of one screen's status; see ScreenState.h.
#include "fleet/ScreenState.h"

#include <cctype>

ScreenState screenState(std::int64_t writtenMs, std::int64_t nowMs, std::int64_t silentAfterMs,
                        std::size_t failures, bool clipOnScreen)
{
    if (nowMs - writtenMs > silentAfterMs) return ScreenState::Silent;
    if (failures > 0 || !clipOnScreen) return ScreenState::Failing;
    return ScreenState::Playing;
}

std::optional<std::int64_t> parseDurationMs(const std::string& text)
{
    std::size_t i = 0;
    std::int64_t value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        value = value * 10 + (text[i] - '0');
        // A year is long enough for any threshold; more is a typing error.
        if (value > 366LL * 24 * 3600) return std::nullopt;
        ++i;
    }
    if (i == 0 || value == 0) return std::nullopt;
    const std::string unit = text.substr(i);
    std::int64_t seconds = 0;
    if (unit.empty() || unit == "s")
        seconds = 1;
    else if (unit == "m")
        seconds = 60;
    else if (unit == "h")
        seconds = 3600;
    else if (unit == "d")
        seconds = 86400;
    else
        return std::nullopt;
    if (value * seconds > 366LL * 24 * 3600) return std::nullopt;
    return value * seconds * 1000;
}
