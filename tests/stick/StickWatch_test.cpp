// SPDX-License-Identifier: GPL-2.0-or-later
// The stick's watch and the window it lives with: a window closed while a stick's clips are being
// copied is never called afterwards, and the copy's result is dropped, whatever the stick does.
#include "stick/StickCopy.h"
#include "stick/StickWatch.h"
#include "support/ChildProcess.h"
#include "support/TestMedia.h"

#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A clip check held up like a read from a stick that stopped answering: it ignores the cancel
// and returns only when the test lets it.
class HeldOpener : public ClipOpener {
public:
    std::string whyNotOpening(const std::string&, const std::string&, const std::atomic<bool>&) override
    {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        return "";
    }
    bool entered()
    {
        const std::lock_guard lock(mutex_);
        return entered_;
    }
    void release()
    {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false, released_ = false;
};

// What reached the window, and whether it had gone by then.
struct WindowProbe {
    std::atomic<bool> gone{false};
    std::atomic<int> calls{0};
    std::atomic<int> callsAfterClose{0};
    void called()
    {
        ++calls;
        if (gone) ++callsAfterClose;
    }
};

TEST(StickWatch, AWindowClosedDuringACopyIsNeverCalledAfterwardsAndTheOldSetStays)
{
    TempDir show, stick;
    const std::string folder = show.path() + "/";
    writeFile(folder + "old.avi", "the old clip");
    fs::create_directories(stick.path() + "/lumiloop");
    writeFile(stick.path() + "/lumiloop/new.avi", std::string(256 * 1024, 'n'));

    auto opener = std::make_shared<HeldOpener>();
    auto probe = std::make_shared<WindowProbe>();
    auto* window = new QWidget;
    window->resize(320, 240);
    auto watch = std::make_unique<StickWatch>(
        folder, window, opener, [probe] { probe->called(); }, [probe] { probe->called(); },
        [point = stick.path()] { return std::vector<StickMount>{StickMount{7, point}}; });

    // The copy is done and its clip is being opened when the show ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opener->entered(); }, 60000)) << "the copy never reached its open check";
    ASSERT_TRUE(fs::exists(folder + StickCopy::kStagingName));
    // The double-click: the watch goes, then the window, as the program ends.
    const auto ending = std::chrono::steady_clock::now();
    watch.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - ending, 10s) << "the show's end waited on the stick";
    delete window;
    probe->gone = true;

    // The stick answers again: the thread ends by itself, dropping the copy.
    opener->release();
    EXPECT_TRUE(waitUntil(60s, [&] { return !fs::exists(folder + StickCopy::kStagingName); }))
        << "the copy's thread did not end";
    std::this_thread::sleep_for(200ms);  // past the thread's last step
    EXPECT_EQ(probe->callsAfterClose.load(), 0) << "the copying thread called into the closed window";
    EXPECT_EQ(probe->calls.load(), 0);
    EXPECT_TRUE(fs::exists(folder + "old.avi"));
    EXPECT_FALSE(fs::exists(folder + "new.avi")) << "a copy whose show had ended was switched in";
}

// The same watch left alone switches the set in and tells the window, once, on each side.
TEST(StickWatch, ACopyWithTheWindowThereSwitchesAndTellsTheWindow)
{
    TempDir show, stick;
    const std::string folder = show.path() + "/";
    writeFile(folder + "old.avi", "the old clip");
    fs::create_directories(stick.path() + "/lumiloop");
    writeFile(stick.path() + "/lumiloop/new.avi", "new");

    auto opener = std::make_shared<HeldOpener>();
    opener->release();
    std::atomic<int> changing{0};
    int switched = 0;
    QWidget window;
    window.resize(320, 240);
    StickWatch watch(
        folder, &window, opener, [&] { ++changing; }, [&] { ++switched; },
        [point = stick.path()] { return std::vector<StickMount>{StickMount{7, point}}; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return switched > 0; }, 60000));
    EXPECT_EQ(changing.load(), 1);
    EXPECT_TRUE(fs::exists(folder + "new.avi"));
    EXPECT_FALSE(fs::exists(folder + "old.avi"));
}

}  // namespace
