// SPDX-License-Identifier: GPL-2.0-or-later
// A media device that plays from a script: per file, the (position, length) it reports on
// each reading after an open, and whether opening it fails.
#pragma once

#include "media/MediaDevice.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class FakeMediaDevice : public MediaDevice {
public:
    using Sample = std::pair<std::int32_t, std::int32_t>;  // position, length

    // Readings of a file without a script report a 1000 ms clip that is over at once.
    std::map<std::string, std::vector<Sample>> script;
    std::set<std::string> failing;
    // Runs inside open() as the events a slow open delivers while it waits.
    std::function<void()> whileOpening;

    // What happened, in order: "open <file>", "fail <file>", "cancelled <file>", "rect l,t,r,b",
    // "play", "close".
    std::vector<std::string> log;
    // The files announced with setNextFileName, in order; kept apart from the log.
    std::vector<std::string> announced;
    QWidget* display = nullptr;

    void setDisplay(QWidget* widget) override { display = widget; }
    void setFileName(const std::string& path) override { fileName_ = path; }
    void setNextFileName(const std::string& path) override { announced.push_back(path); }
    void open() override
    {
        open_ = false;
        if (failing.count(fileName_)) {
            log.push_back("fail " + fileName_);
            throw MediaError("unrecognized file format: " + fileName_);
        }
        if (whileOpening) {
            cancelled_ = false;
            opening_ = true;
            whileOpening();
            opening_ = false;
            if (cancelled_) {
                log.push_back("cancelled " + fileName_);
                return;
            }
        }
        log.push_back("open " + fileName_);
        open_ = true;
        polls_ = 0;
    }
    void cancelOpen() override
    {
        if (opening_) cancelled_ = true;
    }
    void setDisplayRect(const TRect& r) override
    {
        log.push_back("rect " + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) +
                      "," + std::to_string(r.Bottom));
    }
    void play() override { log.push_back("play"); }
    // Each reading takes the next sample of the script; the last one repeats.
    Progress progress() override
    {
        if (!open_) throw MediaError("no clip is open");
        const Sample sample = current();
        ++polls_;
        return {sample.first, sample.second};
    }
    std::int32_t position() override { return open_ ? current().first : 0; }
    std::int32_t length() override
    {
        if (!open_) throw MediaError("no clip is open");
        return current().second;
    }
    void close() override
    {
        open_ = false;
        log.push_back("close");
    }

    // The device learned that the clip may have ended, as its event loop would tell it.
    void tellProgress() { notifyProgress(); }

    // How many readings were taken of the clip now open.
    std::size_t readings() const { return polls_; }

    // The files opened successfully, in order.
    std::vector<std::string> opened() const
    {
        std::vector<std::string> files;
        for (const auto& entry : log)
            if (entry.rfind("open ", 0) == 0) files.push_back(entry.substr(5));
        return files;
    }

private:
    Sample current() const
    {
        const auto it = script.find(fileName_);
        if (it == script.end() || it->second.empty()) return {1000, 1000};
        const auto& samples = it->second;
        return samples[std::min(polls_, samples.size() - 1)];
    }

    std::string fileName_;
    bool open_ = false;
    bool opening_ = false;
    bool cancelled_ = false;
    std::size_t polls_ = 0;
};
