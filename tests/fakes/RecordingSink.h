// SPDX-License-Identifier: GPL-2.0-or-later
// A failure sink that keeps the reports, for tests of what the window reports.
#pragma once

#include "app/HandlerGuard.h"

#include <string>
#include <vector>

class RecordingSink : public FailureSink {
public:
    std::vector<std::string> texts;
    std::vector<std::string> details;
    void report(const std::string& text, const std::string& detail = {}) override
    {
        texts.push_back(text);
        details.push_back(detail);
    }
};
