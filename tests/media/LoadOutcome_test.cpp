// SPDX-License-Identifier: GPL-2.0-or-later
// The outcome of one open from the player's events: which end is whose, and the error text.
#include "media/LoadOutcome.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

namespace {

using Reason = LoadOutcome::EndReason;
using Outcome = LoadOutcome::Outcome;
using Event = std::function<void(LoadOutcome&)>;

Event started(std::int64_t id)
{
    return [id](LoadOutcome& l) { l.startedFile(id); };
}
const Event loaded = [](LoadOutcome& l) { l.fileLoaded(); };
const Event restarted = [](LoadOutcome& l) { l.playbackRestarted(); };
const Event cancel = [](LoadOutcome& l) { l.cancel(); };
// The player answered the load's command with an error.
const Event refused = [](LoadOutcome& l) { l.refused(-4, "invalid parameter"); };
Event ended(std::int64_t id, Reason reason, int error = 0, const char* text = "")
{
    return [=](LoadOutcome& l) { l.endedFile(id, reason, error, text); };
}

// Each row: our entry's id (-1: not told), the events in order, then what the load saw and its
// outcome.
struct LoadCase {
    const char* name;
    std::int64_t entry;
    std::vector<Event> events;
    bool settled;
    Outcome::Kind kind;
    bool stopPlayer;
    const char* error;
};

class LoadOutcomeTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadOutcomeTest, EndsAsTheEventsSay)
{
    const LoadCase& c = GetParam();
    LoadOutcome load("nothing played");
    load.begin();
    load.setEntry(c.entry);
    EXPECT_TRUE(load.loading());
    for (const Event& event : c.events) event(load);
    EXPECT_EQ(load.settled(), c.settled);
    const Outcome outcome = load.finish();
    EXPECT_FALSE(load.loading());
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.stopPlayer, c.stopPlayer);
    EXPECT_EQ(outcome.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadOutcomeTest,
    ::testing::Values(
        LoadCase{"LoadedOpens", 7, {started(7), loaded, restarted}, false, Outcome::Opened, false, ""},
        // The entry id comes with the first start when the command did not tell it.
        LoadCase{"LearnsTheEntryFromItsStart", -1, {started(3), loaded, ended(2, Reason::Stopped)}, false,
                 Outcome::Opened, false, ""},
        // The clip the open replaced ends too: not ours.
        LoadCase{"TheReplacedClipsEndIsNotOurs", 7, {ended(6, Reason::Stopped), started(7), loaded}, false,
                 Outcome::Opened, false, ""},
        LoadCase{"AnotherEntrysStartIsNotOurs", 7, {started(6), loaded}, false, Outcome::Failed, true,
                 "loading timed out"},
        LoadCase{"LoadedBeforeItsStartIsNotOurs", 7, {loaded, started(7)}, false, Outcome::Failed, true,
                 "loading timed out"},
        LoadCase{"ErrorGivesTheLibrarysText", 7, {started(7), ended(7, Reason::Error, -13, "unrecognized file format")},
                 true, Outcome::Failed, false, "unrecognized file format"},
        LoadCase{"PlaylistIsRefusedAndStopped", 7, {started(7), ended(7, Reason::Redirect)}, true, Outcome::Failed,
                 true, "the file is a playlist, which is not played"},
        LoadCase{"EndedWithoutErrorPlayedNothing", 7, {started(7), loaded, ended(7, Reason::EndOfFile)}, true,
                 Outcome::Failed, true, "nothing played"},
        // An error code with another reason is no error.
        LoadCase{"CodeWithoutTheErrorReasonIsNoError", 7, {started(7), ended(7, Reason::Stopped, -13, "x")}, true,
                 Outcome::Failed, true, "nothing played"},
        LoadCase{"NothingHeardTimesOut", 7, {}, false, Outcome::Failed, true, "loading timed out"},
        LoadCase{"CancelledReportsNothing", 7, {started(7), cancel}, true, Outcome::Cancelled, true, ""},
        LoadCase{"CancelledAfterItsLoadStillCancels", 7, {started(7), loaded, cancel}, true, Outcome::Cancelled, true,
                 ""},
        // The command's answer comes before any start of the entry: the load fails with its text.
        LoadCase{"RefusedCommandGivesTheLibrarysText", -1, {refused}, true, Outcome::Failed, false,
                 "invalid parameter"},
        // A refusal after the entry has ended changes nothing: the first end holds.
        LoadCase{"RefusalAfterTheEndChangesNothing", 7, {started(7), ended(7, Reason::EndOfFile), refused}, true,
                 Outcome::Failed, true, "nothing played"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadOutcome, TellsWhoseEndItIs)
{
    LoadOutcome load;
    EXPECT_EQ(load.endedFile(1, Reason::Error, -1, "x"), LoadOutcome::EndOf::Other) << "no load yet";
    load.begin();
    load.setEntry(4);
    EXPECT_EQ(load.endedFile(3, Reason::Stopped, 0, ""), LoadOutcome::EndOf::Other);
    load.startedFile(4);
    load.fileLoaded();
    EXPECT_TRUE(load.loaded());
    load.playbackRestarted();
    EXPECT_TRUE(load.restarted());
    EXPECT_EQ(load.finish().kind, Outcome::Opened);
    // After the open: a read or decode error ends the clip that plays.
    EXPECT_EQ(load.endedFile(4, Reason::Error, -1, "x"), LoadOutcome::EndOf::PlayingClip);
    EXPECT_EQ(load.endedFile(5, Reason::Error, -1, "x"), LoadOutcome::EndOf::Other);
    // Cancelling outside a load does nothing; a new load forgets the last one.
    load.cancel();
    EXPECT_FALSE(load.cancelled());
    load.begin();
    EXPECT_FALSE(load.loaded());
    EXPECT_FALSE(load.restarted());
    EXPECT_EQ(load.endedFile(4, Reason::Error, -1, "x"), LoadOutcome::EndOf::Other);
}

TEST(LoadOutcome, AnAbandonedLoadIsNoLongerLoading)
{
    LoadOutcome load;
    load.begin();
    load.abandon();
    EXPECT_FALSE(load.loading());
    load.cancel();
    EXPECT_FALSE(load.cancelled());
}

}  // namespace
