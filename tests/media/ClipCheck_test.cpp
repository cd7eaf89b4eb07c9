// SPDX-License-Identifier: GPL-2.0-or-later
// The check of a clip's name off the caller's thread, with storage that answers when the test
// lets it: the caller waits as long as it chooses, gives up, and a check given up on ends alone.
#include "media/ClipCheck.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Storage that answers a check only once the test opens it; it notes which thread asked.
struct HeldStorage {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool asked = false;
    std::thread::id asker;
    const char* answer = nullptr;

    void letThrough()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    bool waitUntilAsked()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [this] { return asked; });
    }
};

ClipCheck::Inspect heldBy(const std::shared_ptr<HeldStorage>& storage)
{
    return [storage](const std::string&) {
        std::unique_lock lock(storage->mutex);
        storage->asked = true;
        storage->asker = std::this_thread::get_id();
        storage->changed.notify_all();
        storage->changed.wait(lock, [&] { return storage->open; });
        return storage->answer;
    };
}

TEST(ClipCheck, TheCallerWaitsOnlyAsLongAsItChooses)
{
    auto storage = std::make_shared<HeldStorage>();
    storage->answer = "the file is a named pipe (FIFO), not a clip";
    ClipCheck check("/show/a.avi", heldBy(storage));
    ASSERT_TRUE(storage->waitUntilAsked());
    EXPECT_NE(storage->asker, std::this_thread::get_id()) << "the check ran on the caller's thread";
    EXPECT_FALSE(check.wait(0ms));
    EXPECT_FALSE(check.done());
    EXPECT_EQ(check.reason(), nullptr);

    storage->letThrough();
    ASSERT_TRUE(check.wait(30s));
    EXPECT_TRUE(check.done());
    EXPECT_STREQ(check.reason(), "the file is a named pipe (FIFO), not a clip");
}

// A name that may be a clip: done, with no reason.
TEST(ClipCheck, AFileThatMayBeAClipHasNoReason)
{
    auto storage = std::make_shared<HeldStorage>();
    storage->letThrough();
    ClipCheck check("/show/a.avi", heldBy(storage));
    ASSERT_TRUE(check.wait(30s));
    EXPECT_EQ(check.reason(), nullptr);
}

// Given up on (the object gone while the storage still holds the check), the check ends on its
// own thread once the storage answers, writing into nothing that is gone.
TEST(ClipCheck, ACheckGivenUpOnEndsByItself)
{
    auto storage = std::make_shared<HeldStorage>();
    {
        ClipCheck check("/show/a.avi", heldBy(storage));
        ASSERT_TRUE(storage->waitUntilAsked());
        EXPECT_FALSE(check.wait(0ms));
    }
    // The held thread answers into the state it shares with nobody now (the sanitizer build
    // catches a write into freed memory); a check made afterwards works as ever.
    storage->letThrough();
    ClipCheck after("/show/b.avi", heldBy(storage));
    EXPECT_TRUE(after.wait(30s));
}

// The real check: a FIFO is refused without opening it (which would wait for a writer).
TEST(ClipCheck, TheRealCheckRefusesAFifo)
{
    const std::string path = ::testing::TempDir() + "lumiloop-clipcheck-fifo-" + std::to_string(::getpid());
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    ClipCheck check(path);
    ASSERT_TRUE(check.wait(30s));
    EXPECT_STREQ(check.reason(), "the file is a named pipe (FIFO), not a clip");
    ::unlink(path.c_str());
}

}  // namespace
