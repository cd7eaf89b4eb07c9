// SPDX-License-Identifier: GPL-2.0-or-later
// The playback cycle against a scripted media device: order, end of clip, failures, stalls.
#include "Unit1.h"
#include "fakes/FakeMediaDevice.h"
#include "fakes/FakePlatform.h"
#include "fakes/RecordingSink.h"
#include "support/TestMedia.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

using Samples = std::vector<FakeMediaDevice::Sample>;

// The threads of this process, as the kernel lists them.
std::size_t threadCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A show folder holding empty clip files; the form finds them through the real search.
class CycleTest : public ::testing::Test {
protected:

    // Creates the clips, builds the form and shows it (FormShow opens the first clip).
    void start(const std::vector<std::string>& names)
    {
        for (const auto& name : names) writeFile(folder.path() + "/" + name, "");
        platform.exePath = folder.path() + "/lumiloop";
        auto device = std::make_unique<FakeMediaDevice>();
        device->script = script;
        device->failing = failing;
        device->whileOpening = whileOpening;
        fake = device.get();
        form = std::make_unique<TForm1>(platform, std::move(device), "Lumiloop", options());
        // Handlers run through the application's guard, as the window and the ticker call them.
        guard.run([this] { form->FormShow(); });
    }
    std::string path(const std::string& name) const { return folder.path() + "/" + name; }
    void ticks(int count)
    {
        for (int i = 0; i < count; ++i) guard.run([this] { form->tmr1Timer(); });
    }
    void ticksUntilOpened(std::size_t count);
    std::vector<std::string> paths(const std::vector<std::string>& names) const
    {
        std::vector<std::string> out;
        for (const auto& name : names) out.push_back(path(name));
        return out;
    }

    TempDir folder;
    FakePlatform platform;
    std::map<std::string, Samples> script;
    std::set<std::string> failing;
    std::function<void()> whileOpening;
    FakeMediaDevice* fake = nullptr;
    std::unique_ptr<TForm1> form;
    // What the form reports, and the guard its handlers run in, as the window and the ticker call them.
    RecordingSink sink;
    std::vector<std::string>& reports = sink.texts;
    HandlerGuard guard{sink};
    bool unattended = false;
    TForm1::Options options() { return {.unattended = unattended, .failures = &sink}; }
};

TEST_F(CycleTest, ShowStartsFirstClipStretchedOverTheWindow)
{
    start({"a.avi", "b.avi"});
    ASSERT_GE(fake->log.size(), 3u);
    EXPECT_EQ(fake->log[0], "open " + path("a.avi"));
    EXPECT_EQ(fake->log[1], "rect 0,0,1280,720");
    EXPECT_EQ(fake->log[2], "play");
    EXPECT_TRUE(form->tmr1->isActive());
    EXPECT_EQ(form->tmr1->interval(), 100);
    EXPECT_FALSE(platform.cursorVisible);
    EXPECT_EQ(VideoRect.Right, 1280);
    EXPECT_EQ(VideoRect.Bottom, 720);
}

// Each row: the clips' scripts, how many ticks run, and the clips opened by then.
struct OrderCase {
    const char* name;
    std::vector<std::string> files;
    std::map<std::string, Samples> script;
    int ticks;
    std::vector<std::string> opened;
};

class CycleOrderTest : public CycleTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(CycleOrderTest, PlaysEntriesInOrder)
{
    const OrderCase& c = GetParam();
    for (const auto& [file, samples] : c.script) script[path(file)] = samples;
    start(c.files);
    ticks(c.ticks);
    EXPECT_EQ(fake->opened(), paths(c.opened));
    // Every clip that ended was closed before the next one opened, a replayed one included.
    const auto closes = std::count(fake->log.begin(), fake->log.end(), std::string("close"));
    EXPECT_EQ(static_cast<std::size_t>(closes), c.opened.size() - 1);
    EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CycleOrderTest,
    ::testing::Values(
        // Closed and reopened each time it ends.
        OrderCase{"SingleEntryReplays",
                  {"a.avi"},
                  {{"a.avi", {{0, 1000}, {500, 1000}, {995, 1000}}}},
                  6,
                  {"a.avi", "a.avi", "a.avi"}},
        OrderCase{
            "ThreeEntriesWrap",
            {"a.avi", "b.avi", "c.avi"},
            {{"a.avi", {{0, 100}, {95, 100}}}, {"b.avi", {{0, 100}, {95, 100}}}, {"c.avi", {{0, 100}, {95, 100}}}},
            8,
            {"a.avi", "b.avi", "c.avi", "a.avi", "b.avi"}},
        // p > L - 10 holds at once when the length is below 10.
        OrderCase{"LengthBelowMarginEndsAtFirstTick",
                  {"a.avi", "b.avi"},
                  {{"a.avi", {{0, 5}}}, {"b.avi", {{0, 5000}}}},
                  1,
                  {"a.avi", "b.avi"}},
        // Exactly at L - 10 the clip is still running.
        OrderCase{
            "PositionAtLengthMinusMarginKeepsPlaying", {"a.avi", "b.avi"}, {{"a.avi", {{990, 1000}}}}, 20, {"a.avi"}},
        OrderCase{"PositionZeroLengthTenWaitsForMovement",
                  {"a.avi", "b.avi"},
                  {{"a.avi", {{0, 10}, {0, 10}, {0, 10}, {0, 10}, {1, 10}}}, {"b.avi", {{0, 5000}}}},
                  4,
                  {"a.avi"}},
        OrderCase{"PositionPastZeroLengthTenEnds",
                  {"a.avi", "b.avi"},
                  {{"a.avi", {{0, 10}, {0, 10}, {0, 10}, {0, 10}, {1, 10}}}, {"b.avi", {{0, 5000}}}},
                  5,
                  {"a.avi", "b.avi"}},
        // A nonsense length must not wrap around and keep the clip forever.
        OrderCase{"LengthAtIntMinEnds",
                  {"a.avi", "b.avi"},
                  {{"a.avi", {{0, INT32_MIN}}}, {"b.avi", {{0, 5000}}}},
                  1,
                  {"a.avi", "b.avi"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The cycle names the first entry while the window comes up, so the device can start loading
// it; nothing after that, whatever plays or fails. Unscripted clips end at the first tick.
struct AnnounceCase {
    const char* name;
    std::vector<std::string> files;
    std::set<std::string> failing;
    int ticks;
    std::vector<std::string> announced;
};

class CycleAnnounceTest : public CycleTest, public ::testing::WithParamInterface<AnnounceCase> {};

TEST_P(CycleAnnounceTest, AnnouncesTheNextEntry)
{
    const AnnounceCase& c = GetParam();
    for (const auto& file : c.failing) failing.insert(path(file));
    start(c.files);
    ticks(c.ticks);
    EXPECT_EQ(fake->announced, paths(c.announced));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CycleAnnounceTest,
    ::testing::Values(
        AnnounceCase{"OnlyTheFirstBeforeTheShow", {"a.avi", "b.avi", "c.avi"}, {}, 3, {"a.avi"}},
        AnnounceCase{"SingleEntryOnce", {"a.avi"}, {}, 2, {"a.avi"}},
        AnnounceCase{"FailingEntriesAnnounceNothing", {"a.avi", "b.avi", "c.avi"}, {"a.avi", "b.avi"}, 2, {"a.avi"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CycleTest, ClosesBeforeOpeningTheNext)
{
    script[path("a.avi")] = {{995, 1000}};
    start({"a.avi", "b.avi"});
    ticks(1);
    const std::vector<std::string> expected = {"open " + path("a.avi"), "rect 0,0,1280,720", "play", "close",
                                               "open " + path("b.avi"), "rect 0,0,1280,720", "play"};
    EXPECT_EQ(fake->log, expected);
}

TEST_F(CycleTest, FailedFirstOpenIsReportedAndTheShowGoesOn)
{
    failing = {path("a.avi")};
    script[path("b.avi")] = {{0, 5000}};
    start({"a.avi", "b.avi"});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(path("a.avi")), std::string::npos);
    EXPECT_TRUE(form->tmr1->isActive());
    EXPECT_FALSE(platform.cursorVisible);
    EXPECT_EQ(fake->opened(), paths({"b.avi"}));
    EXPECT_EQ(form->VideoIndex, 1);
}

// Names 0000.avi, 0001.avi, ... after a prefix: many files that play in the order given.
std::vector<std::string> numbered(const std::string& prefix, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string digits = std::to_string(i);
        names.push_back(prefix + std::string(4 - digits.size(), '0') + digits + ".avi");
    }
    return names;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A failed open goes on to the next entry at once, in the same tick, for at most one pass
// over the list; each failure is reported once. Each row: the files in show order and those
// that fail; scripted clips end at their second reading (the first tick reads it running).
struct FailureCase {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> failing;
    int ticks;
    std::vector<std::string> opened;
    std::vector<std::string> reported;  // the files named by the reports, in order
};

class CycleFailureTest : public CycleTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CycleFailureTest, SkipsFailedOpensWithinTheTick)
{
    const FailureCase& c = GetParam();
    for (const auto& file : c.failing) failing.insert(path(file));
    for (const auto& file : c.files)
        if (!failing.count(path(file))) script[path(file)] = {{0, 1000}, {995, 1000}};
    start(c.files);
    ticks(c.ticks);
    EXPECT_EQ(fake->opened(), paths(c.opened));
    std::vector<std::string> reported;
    for (const auto& report : reports) {
        std::string named = "(no file)";
        for (const auto& file : c.failing)
            if (report.size() >= path(file).size() &&
                report.compare(report.size() - path(file).size(), std::string::npos, path(file)) == 0)
                named = file;
        reported.push_back(named);
    }
    EXPECT_EQ(reported, c.reported);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CycleFailureTest,
    ::testing::Values(
        // The clip after a hundred broken files follows in the tick that ends the one before.
        FailureCase{"HundredBrokenBetweenTwoClips",
                    std::vector<std::string>{"a.avi"} + numbered("b", 100) + std::vector<std::string>{"c.avi"},
                    numbered("b", 100),
                    2,
                    {"a.avi", "c.avi"},
                    numbered("b", 100)},
        // Also when the show starts.
        FailureCase{"BrokenFirstEntriesAtTheStart",
                    numbered("a", 3) + std::vector<std::string>{"b.avi"},
                    numbered("a", 3),
                    0,
                    {"b.avi"},
                    numbered("a", 3)},
        // Past the end of the list the search wraps to the first entry.
        FailureCase{"BrokenLastEntriesWrapToTheFirst",
                    std::vector<std::string>{"a.avi"} + numbered("b", 2),
                    numbered("b", 2),
                    2,
                    {"a.avi", "a.avi"},
                    numbered("b", 2)},
        // Nothing opens: one pass, then the retry wait; no second pass in the same tick.
        FailureCase{"NothingOpensOnePassThenWaits", numbered("a", 3), numbered("a", 3), 10, {}, numbered("a", 3)},
        // A later round meets the same broken files again and reports them again.
        FailureCase{"EachRoundReportsItsFailures",
                    std::vector<std::string>{"a.avi"} + numbered("b", 2) + std::vector<std::string>{"c.avi"},
                    numbered("b", 2),
                    6,
                    {"a.avi", "c.avi", "a.avi", "c.avi"},
                    numbered("b", 2) + numbered("b", 2)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CycleTest, WhenEveryEntryFailsItRetriesSlowlyAndRecovers)
{
    failing = {path("a.avi"), path("b.avi")};
    start({"a.avi", "b.avi"});
    constexpr int kMinute = 600;
    ticks(kMinute);
    const auto attempts = std::count_if(fake->log.begin(), fake->log.end(),
                                        [](const std::string& e) { return e.rfind("fail ", 0) == 0; });
    // One attempt every few seconds, not one per tick: the whole round at the start (both
    // entries), then one entry after each wait of kRetryTicks, the wait's ticks and the
    // attempt's own tick apart: 2 + 600 / 51 = 13.
    constexpr int kExpected = 2 + kMinute / (ShowCycle::kRetryTicks + 1);
    static_assert(kExpected == 13);
    EXPECT_EQ(attempts, kExpected);
    EXPECT_EQ(reports.size(), static_cast<std::size_t>(attempts));

    // The stick is fixed: the show starts again by itself.
    fake->failing.clear();
    script.clear();
    ticks(60);
    EXPECT_FALSE(fake->opened().empty());
    const auto opened = fake->opened().size();
    ticks(5);
    EXPECT_GT(fake->opened().size(), opened);  // unscripted clips end at once: the cycle runs
}

// The device's word that the clip may have ended runs the end rule at once: the next clip
// starts without waiting for a tick. The word decides nothing by itself, and it is no tick:
// stalls are still counted in ticks. Each row: a.avi's readings, then the steps, 't' a tick
// and 'w' the device's word, and the clips opened after them.
struct WordCase {
    const char* name;
    Samples readings;
    std::string steps;
    std::vector<std::string> opened;
};

class CycleWordTest : public CycleTest, public ::testing::WithParamInterface<WordCase> {};

TEST_P(CycleWordTest, RunsTheEndRuleWhenTheDeviceSpeaks)
{
    const WordCase& c = GetParam();
    script[path("a.avi")] = c.readings;
    script[path("b.avi")] = {{0, 60000}};
    start({"a.avi", "b.avi"});
    for (const char step : c.steps) {
        if (step == 't')
            ticks(1);
        else
            fake->tellProgress();
    }
    EXPECT_EQ(fake->opened(), paths(c.opened));
    EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CycleWordTest,
    ::testing::Values(WordCase{"EndToldBetweenTicksStartsTheNextClip", {{500, 1000}, {995, 1000}}, "tw", {"a.avi", "b.avi"}},
                      WordCase{"EndToldBeforeAnyTick", {{995, 1000}}, "w", {"a.avi", "b.avi"}},
                      WordCase{"WordBeforeTheEndChangesNothing", {{500, 1000}, {600, 1000}, {990, 1000}}, "wtwww", {"a.avi"}},
                      // Two hundred words on a position that stands still are no 20 s of ticks.
                      WordCase{"WordsAreNoTicksForTheStallRule",
                               {{0, INT32_MAX}, {1200, INT32_MAX}},
                               "tt" + std::string(200, 'w'),
                               {"a.avi"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A word while no clip is open (every entry failed) or while an open is under way reads
// nothing and opens nothing.
TEST_F(CycleTest, WordWithoutAnOpenClipIsIgnored)
{
    failing = {path("a.avi"), path("b.avi")};
    script[path("a.avi")] = {{0, 60000}};
    start({"a.avi", "b.avi"});
    ASSERT_EQ(reports.size(), 2u);
    fake->tellProgress();
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(fake->log.size(), 2u);

    fake->failing.clear();
    fake->whileOpening = [this] { fake->tellProgress(); };
    ticks(60);  // the retry wait, then a.avi opens with a word while it does
    EXPECT_EQ(fake->opened(), paths({"a.avi"}));
    EXPECT_EQ(reports.size(), 2u);
}

// Each row: a.avi's polls as (sample, how many polls) runs, the last one repeating; a.avi must
// still be playing after `kept` ticks and b.avi must have been opened after `left` ticks.
struct StallCase {
    const char* name;
    std::vector<std::pair<FakeMediaDevice::Sample, int>> runs;
    int kept;
    int left;
};

class CycleStallTest : public CycleTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(CycleStallTest, LeavesAClipOnlyWhenNothingProgresses)
{
    const StallCase& c = GetParam();
    Samples samples;
    for (const auto& [sample, polls] : c.runs) samples.insert(samples.end(), static_cast<std::size_t>(polls), sample);
    script[path("a.avi")] = samples;
    script[path("b.avi")] = {{0, 60000}, {100, 60000}, {200, 60000}};
    start({"a.avi", "b.avi"});
    ticks(c.kept);
    EXPECT_EQ(fake->opened(), paths({"a.avi"}));
    ticks(c.left - c.kept);
    EXPECT_EQ(fake->opened(), paths({"a.avi", "b.avi"}));
    EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CycleStallTest,
    ::testing::Values(
        // Two still pictures 12 s apart in a 24 s clip: the position stands still for 12 s
        // twice, and the clip plays to its end.
        StallCase{"SlideShowPlaysThrough", {{{0, 24000}, 120}, {{12000, 24000}, 120}, {{24000, 24000}, 1}}, 239, 241},
        // Stopped 1 s before the end: left 10 s after the end could have come.
        StallCase{"StallNearTheEndIsLeft", {{{0, 60000}, 1}, {{59000, 60000}, 1}}, 100, 115},
        // Stopped at 1.2 s of 60 s: a picture could hold that long, so only after the rest
        // of the clip and 10 s more.
        StallCase{"StallEarlyInALongClipIsLeftOnceItsRestHasPassed", {{{0, 60000}, 1}, {{1200, 60000}, 1}}, 680, 700},
        // Without a known length nothing bounds a still picture: 10 s decide.
        StallCase{
            "StallWithUnknownLengthIsLeftAfterTenSeconds", {{{0, INT32_MAX}, 1}, {{1200, INT32_MAX}, 1}}, 50, 110}),
    [](const auto& info) { return std::string(info.param.name); });

// A slow open delivers input while it waits (see MediaDevice::open): a tick then must not
// start another open, and the show goes on normally once the open returns.
TEST_F(CycleTest, TicksDuringASlowOpenAreIgnored)
{
    whileOpening = [this] { ticks(30); };
    script[path("a.avi")] = {{0, 1000}, {995, 1000}};
    start({"a.avi", "b.avi"});
    const std::vector<std::string> expected = {"open " + path("a.avi"), "rect 0,0,1280,720", "play"};
    EXPECT_EQ(fake->log, expected);
    ticks(2);
    EXPECT_EQ(fake->opened(), paths({"a.avi", "b.avi"}));
    EXPECT_TRUE(reports.empty());
}

// A double-click while an open waits ends the show at once: the open is called off, nothing
// plays, nothing is reported, and no tick opens anything afterwards.
TEST_F(CycleTest, DoubleClickDuringASlowOpenEndsTheShow)
{
    start({"a.avi", "b.avi"});
    ticks(1);  // a.avi (unscripted) ends at once; b.avi opens
    fake->whileOpening = [this] { guard.run([this] { form->pnl1DblClick(); }); };
    ticks(1);  // a.avi again, double-clicked while it opens
    const std::vector<std::string> tail(fake->log.end() - 2, fake->log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"close", "cancelled " + path("a.avi")}));
    EXPECT_FALSE(form->isVisible());
    const auto entries = fake->log.size();
    ticks(20);
    EXPECT_EQ(fake->log.size(), entries);
    EXPECT_TRUE(reports.empty());
}

// A USB stick's clips replace the folder's while a clip plays: the clip boundary that comes
// while the clips change holds the last picture and opens nothing of the old list (those files
// are gone); the new list's first clip plays once its walk is read, with nothing reported.
TEST_F(CycleTest, AClipBoundaryWhileTheClipsChangeWaitsForTheNewList)
{
    script[path("a.avi")] = {{0, 1000}, {995, 1000}};
    start({"a.avi", "b.avi"});
    form->clipsChanging();
    std::filesystem::remove(path("a.avi"));
    std::filesystem::remove(path("b.avi"));
    writeFile(path("c.avi"), "");
    writeFile(path("d.avi"), "");
    ticks(10);  // a.avi ends on the second
    EXPECT_EQ(fake->opened(), paths({"a.avi"}));
    EXPECT_EQ(fake->log.back(), "close");

    const auto threadsBefore = threadCount();
    guard.run([this] { form->reloadRequested(); });
    // The walk runs on a thread of its own, made before reloadRequested returns: waited for by
    // that thread's end (its list is ready by then), 30 s at most, with no tick meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (threadCount() > threadsBefore && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(threadCount(), threadsBefore) << "the walk did not end";
    // The ticks of the hold are enough to take the list; the next clip opens from it.
    for (int tick = 0; tick < 10 && fake->opened().size() < 2; ++tick) ticks(1);
    EXPECT_EQ(fake->opened(), paths({"a.avi", "c.avi"}));
    EXPECT_TRUE(reports.empty());
}

// A change announced but never followed by a walk holds the show for five seconds of ticks at
// most; then it goes on with the list it has.
TEST_F(CycleTest, AHoldForNewClipsEndsAfterFiveSeconds)
{
    script[path("a.avi")] = {{0, 1000}, {995, 1000}};
    script[path("b.avi")] = {{0, 1000}};
    start({"a.avi", "b.avi"});
    form->clipsChanging();
    ticks(2 + 40);
    EXPECT_EQ(fake->opened(), paths({"a.avi"}));
    ticks(20);
    EXPECT_EQ(fake->opened(), paths({"a.avi", "b.avi"}));
}

// Ticks (the walk runs on a thread of its own) until `count` clips have opened, 30 s at most.
void CycleTest::ticksUntilOpened(std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fake->opened().size() < count && std::chrono::steady_clock::now() < deadline) {
        ticks(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Under the service, clips deleted or renamed since the list was read (a sync, a stick, a
// person) are no failures: the folder is read again at once and the show goes on after the clip
// that played, with nothing reported and the last picture up meanwhile (no open of a gone file).
// Each row: the folder, what goes before the first clip ends, the clips that then play.
struct VanishCase {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> removed;
    std::vector<std::string> added;
    std::vector<std::string> opened;
};

void PrintTo(const VanishCase& c, std::ostream* os)
{
    *os << c.name;
}

class CycleVanishTest : public CycleTest, public ::testing::WithParamInterface<VanishCase> {};

TEST_P(CycleVanishTest, GoneClipsAreSkippedWithoutAReport)
{
    const VanishCase& c = GetParam();
    unattended = true;
    script[path(c.files.front())] = {{0, 1000}, {995, 1000}};
    start(c.files);
    for (const auto& name : c.removed) std::filesystem::remove(path(name));
    for (const auto& name : c.added) writeFile(path(name), "");
    ticksUntilOpened(c.opened.size());
    EXPECT_EQ(fake->opened(), paths(c.opened));
    for (const auto& entry : fake->log) EXPECT_NE(entry.rfind("fail", 0), 0u) << entry;
    EXPECT_TRUE(reports.empty()) << reports.front();
    const std::size_t left = c.files.size() - c.removed.size() + c.added.size();
    EXPECT_EQ(platform.serviceStatus, "playing " + std::to_string(left) + (left == 1 ? " clip" : " clips"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CycleVanishTest,
    ::testing::Values(
        VanishCase{"OneDeleted", {"a.avi", "b.avi", "c.avi"}, {"b.avi"}, {}, {"a.avi", "c.avi", "a.avi"}},
        VanishCase{"ThreeDeletedAtOnce",
                   {"a.avi", "b.avi", "c.avi", "d.avi", "e.avi"},
                   {"b.avi", "c.avi", "d.avi"},
                   {},
                   {"a.avi", "e.avi", "a.avi"}},
        VanishCase{"Renamed", {"a.avi", "b.avi", "c.avi"}, {"b.avi"}, {"b2.avi"}, {"a.avi", "b2.avi", "c.avi"}},
        // The last clip gone: the show wraps round to the first.
        VanishCase{"LastDeleted", {"a.avi", "b.avi"}, {"b.avi"}, {}, {"a.avi", "a.avi"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every clip gone and none come: nothing is reported, nothing opened, and the show retries at
// the slow pace of a folder where nothing opens, saying so in its status.
TEST_F(CycleTest, EveryClipGoneRetriesSlowlyWithoutAReport)
{
    unattended = true;
    script[path("a.avi")] = {{0, 1000}, {995, 1000}};
    start({"a.avi", "b.avi"});
    std::filesystem::remove(path("a.avi"));
    std::filesystem::remove(path("b.avi"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (platform.serviceStatus.rfind("no clip could be opened", 0) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
        ticks(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(platform.serviceStatus, "no clip could be opened, retrying every 5 s");
    EXPECT_EQ(fake->opened(), paths({"a.avi"}));
    EXPECT_TRUE(reports.empty());
    // Back: the show plays again once the retry wait is over.
    writeFile(path("c.avi"), "");
    script[path("c.avi")] = {{0, 5000}};
    fake->script = script;
    ticksUntilOpened(2);
    EXPECT_EQ(fake->opened(), paths({"a.avi", "c.avi"}));
}

// A clip that fails for another reason (damaged) is reported under the service too, with what
// the file is for the journal, and the service's status names it while it fails.
TEST_F(CycleTest, UnattendedFailureIsReportedWithWhatTheFileIsAndInTheStatus)
{
    unattended = true;
    failing = {path("b.avi")};
    script[path("a.avi")] = {{0, 1000}, {995, 1000}};
    script[path("c.avi")] = {{0, 5000}};
    start({"a.avi", "b.avi", "c.avi"});
    writeFile(path("b.avi"), "not a clip");
    ticks(2);
    EXPECT_EQ(fake->opened(), paths({"a.avi", "c.avi"}));
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_NE(sink.texts[0].find(path("b.avi")), std::string::npos);
    EXPECT_EQ(sink.details[0], "a file of 10 bytes");
    EXPECT_EQ(platform.serviceStatus, "playing 3 clips; 1 could not be played: b.avi");
}

// Started by hand, a clip that is gone is reported as before: a person is there to read it.
TEST_F(CycleTest, PortableStartReportsAGoneClip)
{
    script[path("a.avi")] = {{0, 1000}, {995, 1000}};
    failing = {path("b.avi")};  // what libmpv makes of a name that is not there
    start({"a.avi", "b.avi", "c.avi"});
    std::filesystem::remove(path("b.avi"));
    ticks(2);
    EXPECT_EQ(fake->opened(), paths({"a.avi", "c.avi"}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(path("b.avi")), std::string::npos);
    EXPECT_EQ(sink.details[0], "");
}

}  // namespace
