// SPDX-License-Identifier: GPL-2.0-or-later
// When the show takes the keyboard focus back from another program's window.
#include "FocusTakeBackRule.h"

bool FocusTakeBackRule::takeBack(bool covered, Ms nowMs)
{
    while (!taken_.empty() && nowMs - taken_.front() >= periodMs_) taken_.pop_front();
    if (!covered || static_cast<int>(taken_.size()) >= tries_) return false;
    taken_.push_back(nowMs);
    return true;
}
