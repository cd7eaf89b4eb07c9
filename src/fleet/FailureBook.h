// SPDX-License-Identifier: GPL-2.0-or-later
// The failures a show's status lists: the clips of its list whose last open failed, each with the
// text the journal has for it. A clip that opens again, or leaves the list, is off the book.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Failure {
    std::string clip;
    std::string message;  // as the journal has it: one line
    std::int64_t sinceMs = 0;
    bool operator==(const Failure&) const = default;
};

class FailureBook {
public:
    // The latest this many are kept: a folder of broken copies does not make the status large.
    static constexpr std::size_t kKept = 20;

    // Each returns whether the book changed.
    bool failed(const std::string& clip, const std::string& message, std::int64_t nowMs);
    bool started(const std::string& clip);
    bool listed(const std::vector<std::string>& clips);

    // Oldest first.
    const std::vector<Failure>& failures() const { return failures_; }

private:
    std::vector<Failure> failures_;
};
