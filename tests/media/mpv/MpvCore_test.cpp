// SPDX-License-Identifier: GPL-2.0-or-later
// libmpv's core on its own: what its callbacks may still do once it is let go of.
#include "media/mpv/MpvCore.h"
#include "support/TestMedia.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// libmpv's threads post their calls to the GUI thread while it is busy elsewhere (the test does
// not run the event loop while the clip loads); the core is then let go of and freed. The calls
// that were already queued must not run: they would reach a freed core (AddressSanitizer reports
// it) or a device that has moved on to another core.
TEST(MpvCoreTest, NothingQueuedBeforeARetireRunsAfterIt)
{
    TempDir dir;
    ClipRecipe recipe;
    recipe.path = dir.path() + "/clip.avi";
    recipe.colour = "0xFF0000";
    recipe.seconds = 2.0;
    makeClip(recipe);

    WakeCounter wake;
    int callsBefore = 0;
    int callsAfter = 0;
    bool retired = false;
    const auto count = [&] { ++(retired ? callsAfter : callsBefore); };
    auto core = std::make_unique<MpvCore>(wake, count, count);

    // Loading the clip makes libmpv's threads post events (and frames): wait until they have
    // woken the test a few times, each time with a call on its way.
    const std::uint64_t before = wake.seen();
    ASSERT_GE(core->loadFile(recipe.path, 1), 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (wake.seen() < before + 3 && std::chrono::steady_clock::now() < deadline)
        wake.waitAfter(wake.seen(), deadline);
    ASSERT_GE(wake.seen(), before + 3) << "libmpv posted nothing while the clip loaded";
    ASSERT_EQ(callsBefore, 0);

    retired = true;
    const std::shared_future<void> freed = MpvCore::retire(std::move(core));
    ASSERT_EQ(freed.wait_for(30s), std::future_status::ready) << "the retired core was never freed";
    // Now the GUI thread gets to its queue: what was posted for the freed core must be gone.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(callsAfter, 0) << "a call posted before the retire ran after it";
}

}  // namespace
