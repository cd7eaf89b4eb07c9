// SPDX-License-Identifier: GPL-2.0-or-later
// Writes a status folder's files on a thread of its own, so the show never waits on storage: a
// file is replaced whole (written beside it, then renamed) or appended to, in the order asked. A
// newer content for a file not yet written replaces the one waiting, so a slow disk costs
// memory for one copy of each file, never a queue that grows.
#pragma once

#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class StatusWriter {
public:
    explicit StatusWriter(std::string folder);
    // Waits a moment for what is asked to be written; a thread stuck on a dead disk is left to
    // end by itself, holding nothing of this object.
    ~StatusWriter();
    StatusWriter(const StatusWriter&) = delete;
    StatusWriter& operator=(const StatusWriter&) = delete;

    void replace(const std::string& name, QByteArray bytes);
    // Appends `bytes` to `name`; first, when `name` would grow past `rotateAt` bytes, it becomes
    // `name`.1 (the one before that is deleted) and a new one starts.
    void append(const std::string& name, QByteArray bytes, std::uint64_t rotateAt);
    // Waits until everything asked so far is written, at most `limit`; whether it was.
    bool drain(std::chrono::milliseconds limit);

    const std::string& folder() const { return folder_; }

private:
    struct Shared;
    static void work(std::shared_ptr<Shared> shared);

    std::string folder_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};
