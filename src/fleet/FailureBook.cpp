// SPDX-License-Identifier: GPL-2.0-or-later
// The failures a show's status lists; see FailureBook.h.
#include "fleet/FailureBook.h"

#include <algorithm>
#include <unordered_set>

namespace {

std::string oneLine(std::string text)
{
    // The journal's line: line breaks become spaces.
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

}  // namespace

bool FailureBook::failed(const std::string& clip, const std::string& message, std::int64_t nowMs)
{
    const std::string line = oneLine(message);
    const auto found = std::find_if(failures_.begin(), failures_.end(), [&](const Failure& f) { return f.clip == clip; });
    if (found != failures_.end()) {
        // A clip that keeps failing the same way stays as it was, since its first failure.
        if (found->message == line) return false;
        failures_.erase(found);
    }
    failures_.push_back(Failure{clip, line, nowMs});
    if (failures_.size() > kKept) failures_.erase(failures_.begin(), failures_.end() - kKept);
    return true;
}

bool FailureBook::started(const std::string& clip)
{
    return std::erase_if(failures_, [&](const Failure& f) { return f.clip == clip; }) > 0;
}

bool FailureBook::listed(const std::vector<std::string>& clips)
{
    const std::unordered_set<std::string> listed(clips.begin(), clips.end());
    return std::erase_if(failures_, [&](const Failure& f) { return !listed.contains(f.clip); }) > 0;
}
