// SPDX-License-Identifier: GPL-2.0-or-later
// What a clip's file is, looked at off the GUI thread within a bound.
#include "FileFacts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Looks a file up with stat and access on a thread of its own, while the caller waits for the
// answer up to a bound. The answer travels through a Shared object that both sides own, so a
// thread that finishes after the caller has given up still writes to live memory. Only a missing
// name or path folder counts as Gone; other stat errors give Unknown.
FileFacts look(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return {FileFacts::State::Gone, "no such file"};
        return {FileFacts::State::Unknown, std::string("cannot be looked at: ") + std::strerror(error)};
    }
    if (!S_ISREG(st.st_mode)) return {FileFacts::State::There, "not a regular file"};
    if (::access(path.c_str(), R_OK) != 0)
        return {FileFacts::State::There, std::string("not readable: ") + std::strerror(errno)};
    if (st.st_size == 0) return {FileFacts::State::There, "an empty file"};
    return {FileFacts::State::There, "a file of " + std::to_string(st.st_size) + " bytes"};
}

// The mutex guards `ready` and `facts`, which are set together.
struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool ready = false;
    FileFacts facts;
};

}  // namespace

FileFacts lookAtFile(const std::string& path, std::chrono::milliseconds bound)
{
    auto shared = std::make_shared<Shared>();
    // Both captures are copies, because the caller's path may be gone before the thread ends.
    std::thread([shared, path] {
        FileFacts facts = look(path);
        {
            const std::lock_guard lock(shared->mutex);
            shared->facts = std::move(facts);
            shared->ready = true;
        }
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    // The predicate covers an answer that came before the wait began, as well as wake-ups without
    // one.
    if (!shared->done.wait_for(lock, bound, [&] { return shared->ready; }))
        return {FileFacts::State::Unknown, "the storage did not answer within " + std::to_string(bound.count()) + " ms"};
    return shared->facts;
}
