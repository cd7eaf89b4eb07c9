// SPDX-License-Identifier: GPL-2.0-or-later
// The reload rule: when a walk starts, how long a clip boundary holds, which list follows and
// where the show goes on with it.
#include "ListReload.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using List = ListReload::List;

// One event of a row, and what the rule answers to it.
struct Step {
    enum Kind {
        Request,    // requested(); `walk`: whether a walk starts
        Changing,   // clipsChanging()
        Vanished,   // vanished(current, index)
        Walked,     // walked(list); `walk`: whether another walk starts
        Boundary,   // atBoundary(current), `times` in a row; the last answer is checked
    } kind;
    bool walk = false;
    List list = {};  // Walked: the walk's list
    std::size_t index = 0;  // Vanished: the entry that is gone
    int times = 1;
    // Boundary: hold, and the list and entry the show goes on from (none: the same list).
    bool hold = false;
    std::optional<List> next = std::nullopt;
    std::int32_t from = -1;
};

struct ReloadCase {
    const char* name;
    List current;
    std::vector<Step> steps;
};

void PrintTo(const ReloadCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr int kHold = ListReload::kHoldTicks;

// The steps of a row, as they read.
Step request(bool walkStarts) { return {Step::Request, walkStarts}; }
Step changing()
{
    Step step{Step::Changing};
    return step;
}
Step vanished(std::size_t index, bool walkStarts) { return {Step::Vanished, walkStarts, {}, index}; }
Step walked(List list, bool walkAgain = false) { return {Step::Walked, walkAgain, std::move(list)}; }
// `times` boundaries in a row; the last holds (or not), the show going on with the list it has.
Step holds(int times = 1) { return {Step::Boundary, false, {}, 0, times, true}; }
Step goesOn(int times = 1) { return {Step::Boundary, false, {}, 0, times, false}; }
// A boundary that goes on with this list, from this entry.
Step takes(List list, std::int32_t from) { return {Step::Boundary, false, {}, 0, 1, false, std::move(list), from}; }

class ListReloadTest : public ::testing::TestWithParam<ReloadCase> {};

TEST_P(ListReloadTest, AnswersEachStep)
{
    ListReload rule;
    List current = GetParam().current;
    int n = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(++n));
        switch (step.kind) {
        case Step::Request:
            EXPECT_EQ(rule.requested() == ListReload::Walk::Start, step.walk);
            break;
        case Step::Changing:
            rule.clipsChanging();
            break;
        case Step::Vanished:
            EXPECT_EQ(rule.vanished(current, step.index) == ListReload::Walk::Start, step.walk);
            break;
        case Step::Walked:
            EXPECT_EQ(rule.walked(step.list) == ListReload::Walk::Start, step.walk);
            break;
        case Step::Boundary: {
            ListReload::Boundary answer;
            for (int i = 0; i < step.times; ++i) answer = rule.atBoundary(current);
            EXPECT_EQ(answer.hold, step.hold);
            EXPECT_EQ(answer.list, step.next);
            if (step.next) {
                EXPECT_EQ(answer.index, step.from);
            }
            if (answer.list) current = *answer.list;
            break;
        }
        }
    }
    EXPECT_FALSE(rule.walking());
}

const List kAbcde = {"/s/a.avi", "/s/b.avi", "/s/c.avi", "/s/d.avi", "/s/e.avi"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ListReloadTest,
    ::testing::Values(
        // A request walks the folder; boundaries hold while it runs, and the new list plays from
        // its first entry.
        ReloadCase{"NewListFromItsStart",
                   {"/s/a.avi", "/s/b.avi"},
                   {request(true),
                    holds(),
                    walked(List{"/s/a.avi", "/s/b.avi", "/s/c.avi"}),
                    takes({"/s/a.avi", "/s/b.avi", "/s/c.avi"}, -1),
                    goesOn()}},
        // The same list again, or a folder left without clips: the show goes on as it was.
        ReloadCase{"SameListChangesNothing",
                   {"/s/a.avi", "/s/b.avi"},
                   {request(true), walked(List{"/s/a.avi", "/s/b.avi"}), goesOn()}},
        ReloadCase{"EmptyWalkKeepsTheOldList",
                   {"/s/a.avi", "/s/b.avi"},
                   {request(true), walked({}), goesOn()}},
        // A request during a walk: that walk may have missed the change, its list is dropped
        // and the folder walked again; only the second list plays.
        ReloadCase{"RequestDuringAWalkWalksAgain",
                   {"/s/a.avi"},
                   {request(true),
                    request(false),
                    walked(List{"/s/a.avi", "/s/old.avi"}, true),
                    holds(),
                    walked(List{"/s/a.avi", "/s/new.avi"}),
                    takes({"/s/a.avi", "/s/new.avi"}, -1)}},
        // A walk that hangs (a dead share) holds the show kHold ticks in a row, no longer; its
        // list still takes over once it comes.
        ReloadCase{"HangingWalkHoldsFiveSecondsAtMost",
                   {"/s/a.avi"},
                   {request(true),
                    holds(kHold),
                    goesOn(),
                    goesOn(100),
                    walked(List{"/s/b.avi"}),
                    takes({"/s/b.avi"}, -1)}},
        // A stick's clips being switched in: boundaries hold from the announcement on, through
        // the walk that follows, until its list is there.
        ReloadCase{"ClipsChangingHoldsUntilTheWalkEnds",
                   {"/s/a.avi"},
                   {changing(),
                    holds(3),
                    request(true),
                    holds(),
                    walked(List{"/s/stick.avi"}),
                    takes({"/s/stick.avi"}, -1)}},
        // An announced change that never gets its walk holds kHold ticks, then the show goes on;
        // the count starts again after a boundary that did not hold.
        ReloadCase{"ChangeWithoutAWalkHoldsFiveSeconds",
                   {"/s/a.avi"},
                   {changing(),
                    holds(kHold),
                    goesOn(),
                    request(true),
                    walked(List{"/s/a.avi"}),
                    goesOn(),
                    changing(),
                    holds(), request(true), walked(List{"/s/a.avi"}),
                    goesOn()}},
        // The clip due next is gone: the folder is read at once, and the new list goes on after
        // the clip that played before it (b gone after a: c next, which is entry 1 now).
        ReloadCase{"VanishedClipGoesOnAfterTheOneBefore",
                   kAbcde,
                   {vanished(1, true),
                    holds(),
                    walked(List{"/s/a.avi", "/s/c.avi", "/s/d.avi", "/s/e.avi"}),
                    takes({"/s/a.avi", "/s/c.avi", "/s/d.avi", "/s/e.avi"}, 0)}},
        // Three gone at once: the show goes on with the first that is left after them.
        ReloadCase{"ThreeVanishedAtOnce",
                   kAbcde,
                   {vanished(1, true),
                    walked(List{"/s/a.avi", "/s/e.avi"}),
                    takes({"/s/a.avi", "/s/e.avi"}, 0)}},
        // A rename: the renamed clip plays in its new place (after the one before it).
        ReloadCase{"RenamedClipPlaysInItsNewPlace",
                   kAbcde,
                   {vanished(2, true),
                    walked(List{"/s/a.avi", "/s/b.avi", "/s/c2.avi", "/s/d.avi", "/s/e.avi"}),
                    takes({"/s/a.avi", "/s/b.avi", "/s/c2.avi", "/s/d.avi", "/s/e.avi"}, 1)}},
        // The first entry gone: the clip before it was the last one; with that one gone too, the
        // one before that.
        ReloadCase{"FirstVanishedWrapsToTheLast",
                   kAbcde,
                   {vanished(0, true),
                    walked(List{"/s/b.avi", "/s/c.avi", "/s/d.avi"}),
                    takes({"/s/b.avi", "/s/c.avi", "/s/d.avi"}, 2)}},
        // Everything the list had is gone, new clips are there: from the new list's start.
        ReloadCase{"NothingLeftOfTheOldListStartsAfresh",
                   kAbcde,
                   {vanished(3, true),
                    walked(List{"/s/x.avi", "/s/y.avi"}),
                    takes({"/s/x.avi", "/s/y.avi"}, -1)}},
        // Gone during a walk already under way (a sync deletes, its reload comes meanwhile): that
        // walk is stale, the next one's list goes on after the clip before the gone one.
        ReloadCase{"VanishedDuringAWalkWalksAgainAndResumes",
                   kAbcde,
                   {request(true),
                    vanished(3, false),
                    walked(kAbcde, true),
                    walked(List{"/s/a.avi", "/s/b.avi", "/s/c.avi", "/s/e.avi"}),
                    takes({"/s/a.avi", "/s/b.avi", "/s/c.avi", "/s/e.avi"}, 2)}},
        // The gone clip is back by the time the folder is read: nothing changes, the show goes
        // on with the entry after it as usual.
        ReloadCase{"VanishedButBackChangesNothing",
                   kAbcde,
                   {vanished(1, true), walked(kAbcde), goesOn()}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
