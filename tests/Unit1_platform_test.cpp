// SPDX-License-Identifier: GPL-2.0-or-later
// What the show asks of the platform's seams besides the screen and the pointer: the service
// manager's status, the claim on the screen (a later show ends this one) and the reload on the
// manager's request, against a platform that records every call.
#include "Unit1.h"
#include "app/HandlerGuard.h"
#include "fakes/FakeMediaDevice.h"
#include "fakes/FakePlatform.h"
#include "fakes/RecordingSink.h"
#include "support/CaseName.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

class SeamTest : public ::testing::Test {
protected:
    // Creates the clips (empty files; the fake device plays them), builds the form and shows it.
    void start(const std::vector<std::string>& names, const std::set<std::string>& failing = {})
    {
        for (const auto& name : names) writeFile(path(name), "");
        platform.exePath = folder.path() + "/lumiloop";
        auto device = std::make_unique<FakeMediaDevice>();
        for (const auto& name : failing) device->failing.insert(path(name));
        fake = device.get();
        form = std::make_unique<TForm1>(platform, std::move(device), "Lumiloop", TForm1::Options{.failures = &sink});
        guard.run([this] { form->FormShow(); });
    }
    std::string path(const std::string& name) const { return folder.path() + "/" + name; }
    void ticks(int count)
    {
        for (int i = 0; i < count; ++i) guard.run([this] { form->tmr1Timer(); });
    }
    bool opened(const std::string& name) const
    {
        const auto files = fake->opened();
        return std::find(files.begin(), files.end(), path(name)) != files.end();
    }

    TempDir folder;
    FakePlatform platform;
    FakeMediaDevice* fake = nullptr;
    std::unique_ptr<TForm1> form;
    // What the form reports, and the guard its handlers run in, as the window and the ticker call them.
    RecordingSink sink;
    std::vector<std::string>& reports = sink.texts;
    HandlerGuard guard{sink};
};

// Each row: the clips, those that fail to open, and the status the service manager hears.
struct StatusCase {
    const char* name;
    std::vector<std::string> clips;
    std::set<std::string> failing;
    std::string status;
};

class StatusTest : public SeamTest, public ::testing::WithParamInterface<StatusCase> {};

// The status is told when the show is up, whether a clip plays or every one fails, and the
// screen is claimed then, once.
TEST_P(StatusTest, TellsTheManagerWhatTheShowDoesAndClaimsTheScreenOnce)
{
    const StatusCase& c = GetParam();
    start(c.clips, c.failing);
    ticks(120);  // past a retry of a folder whose clips all fail
    ASSERT_FALSE(platform.statuses.empty());
    EXPECT_EQ(platform.statuses.front(), c.status);
    EXPECT_EQ(std::count(platform.statuses.begin(), platform.statuses.end(), c.status),
              static_cast<std::ptrdiff_t>(platform.statuses.size()))
        << "another status: " << ::testing::PrintToString(platform.statuses);
    EXPECT_GE(platform.serviceReadyCalls, 1);
    EXPECT_EQ(platform.screenClaims, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Shows, StatusTest,
    ::testing::Values(StatusCase{"OneClip", {"a.avi"}, {}, "playing 1 clip"},
                      StatusCase{"TwoClips", {"a.avi", "b.avi"}, {}, "playing 2 clips"},
                      StatusCase{"OneOfTwoFails", {"a.avi", "b.avi"}, {"a.avi"}, "playing 2 clips; 1 could not be played: a.avi"},
                      StatusCase{"EveryClipFails",
                                 {"a.avi", "b.avi"},
                                 {"a.avi", "b.avi"},
                                 "no clip could be opened, retrying every 5 s"}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing is claimed before the show is up: a show that cannot start takes no screen from another.
TEST_F(SeamTest, ClaimsNothingBeforeTheShowIsUp)
{
    writeFile(path("a.avi"), "");
    platform.exePath = folder.path() + "/lumiloop";
    auto device = std::make_unique<FakeMediaDevice>();
    fake = device.get();
    form = std::make_unique<TForm1>(platform, std::move(device), "Lumiloop", TForm1::Options{.failures = &sink});
    EXPECT_EQ(platform.screenClaims, 0);
    EXPECT_TRUE(platform.statuses.empty());
    EXPECT_FALSE(platform.replaced);
}

// A later show on the screen ends this one: nothing more opens, and a second word changes nothing.
TEST_F(SeamTest, EndsWhenAnotherShowTakesTheScreen)
{
    start({"a.avi", "b.avi"});
    ticks(5);
    ASSERT_TRUE(platform.replaced) << "the show claimed no screen";
    platform.replaceShow();
    const auto openedBefore = fake->opened().size();
    ticks(50);
    EXPECT_EQ(fake->opened().size(), openedBefore) << "the show went on after another took the screen";
    platform.replaceShow();
    EXPECT_TRUE(reports.empty()) << reports.front();
    EXPECT_FALSE(platform.exitCode.has_value()) << "a replaced show ends through its event loop, not at once";
}

// The manager's reload reads the folder again: a clip added since the start plays, from the
// start of the new list.
TEST_F(SeamTest, AReloadRequestPlaysTheClipsAddedSinceTheStart)
{
    start({"a.avi", "b.avi"});
    ticks(3);
    ASSERT_TRUE(platform.reload) << "the show does not listen for reloads";
    EXPECT_FALSE(opened("c.avi"));
    writeFile(path("c.avi"), "");
    ticks(20);
    EXPECT_FALSE(opened("c.avi")) << "a new clip played without a reload";

    ASSERT_TRUE(platform.requestReload());
    // The folder is walked on a thread of its own: the ticks go on until its list is taken.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!opened("c.avi") && std::chrono::steady_clock::now() < deadline) {
        ticks(1);
        std::this_thread::yield();
    }
    EXPECT_TRUE(opened("c.avi")) << "the reloaded list never played";
    EXPECT_TRUE(reports.empty()) << reports.front();
}

}  // namespace
