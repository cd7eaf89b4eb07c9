// SPDX-License-Identifier: GPL-2.0-or-later
// The idle inhibitor's book: owner changes and replies in, Inhibit and Release calls out.
#include "platform/idle/IdleInhibitBook.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

// Found by the test's printer next to the type it prints.
void PrintTo(const IdleInhibitBook::Action& a, std::ostream* os)
{
    *os << (a.kind == IdleInhibitBook::Action::Inhibit ? "Inhibit " : "Release ") << a.service << " " << a.owner
        << " " << a.cookie;
}

namespace {

using Action = IdleInhibitBook::Action;
using Actions = std::vector<Action>;
constexpr std::size_t kFdo = 0;
constexpr std::size_t kGnome = 1;

// One thing that happens on the bus; each returns the calls the book asks for.
using Step = std::function<Actions(IdleInhibitBook&)>;
Step owner(std::size_t service, const char* name)
{
    return [=](IdleInhibitBook& b) { return b.ownerChanged(service, name); };
}
Step granted(std::size_t service, const char* from, std::uint32_t cookie)
{
    return [=](IdleInhibitBook& b) {
        b.inhibitAnswered(service, from, cookie, 0);
        return Actions{};
    };
}
Step refused(std::size_t service, const char* from, IdleInhibitBook::Ms at)
{
    return [=](IdleInhibitBook& b) {
        b.inhibitAnswered(service, from, std::nullopt, at);
        return Actions{};
    };
}
Step at(IdleInhibitBook::Ms now)
{
    return [=](IdleInhibitBook& b) { return b.due(now); };
}
const Step release = [](IdleInhibitBook& b) { return b.releaseAll(); };
const Step forget = [](IdleInhibitBook& b) {
    b.forget();
    return Actions{};
};

Action inhibit(std::size_t service, const char* to)
{
    return {Action::Inhibit, service, to};
}
Action releaseOf(std::size_t service, const char* to, std::uint32_t cookie)
{
    return {Action::Release, service, to, cookie};
}

// Each row: what happens, and every call the book asked for, in order.
struct BookCase {
    const char* name;
    std::vector<Step> steps;
    Actions calls;
};

class IdleInhibitBookTest : public ::testing::TestWithParam<BookCase> {};

TEST_P(IdleInhibitBookTest, AsksAndReleasesAtTheRightOwner)
{
    const BookCase& c = GetParam();
    IdleInhibitBook book;
    Actions calls;
    for (const Step& step : c.steps)
        for (const Action& a : step(book)) calls.push_back(a);
    EXPECT_EQ(calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IdleInhibitBookTest,
    ::testing::Values(
        BookCase{"EachServiceIsAskedAtItsOwner",
                 {owner(kFdo, ":1.5"), owner(kGnome, ":1.7"), granted(kFdo, ":1.5", 11), granted(kGnome, ":1.7", 22),
                  release},
                 {inhibit(kFdo, ":1.5"), inhibit(kGnome, ":1.7"), releaseOf(kFdo, ":1.5", 11),
                  releaseOf(kGnome, ":1.7", 22)}},
        BookCase{"NoOwnerNoCall", {owner(kFdo, ""), at(10'000), release}, {}},
        // The bus's answer and its signal may both tell the same owner: one call.
        BookCase{"TheSameOwnerTwiceIsAskedOnce", {owner(kFdo, ":1.5"), owner(kFdo, ":1.5")}, {inhibit(kFdo, ":1.5")}},
        // A restarted service: the old cookie is dropped, never sent to the new owner.
        BookCase{"ANewOwnerIsAskedAndTheOldCookieDropped",
                 {owner(kFdo, ":1.5"), granted(kFdo, ":1.5", 11), owner(kFdo, ":1.9"), granted(kFdo, ":1.9", 12),
                  release},
                 {inhibit(kFdo, ":1.5"), inhibit(kFdo, ":1.9"), releaseOf(kFdo, ":1.9", 12)}},
        BookCase{"AnOwnerGoneHoldsNothingToRelease",
                 {owner(kFdo, ":1.5"), granted(kFdo, ":1.5", 11), owner(kFdo, ""), release},
                 {inhibit(kFdo, ":1.5")}},
        // The answer of an owner that has gone meanwhile is dropped.
        BookCase{"ALateAnswerOfAGoneOwnerIsDropped",
                 {owner(kFdo, ":1.5"), owner(kFdo, ":1.9"), granted(kFdo, ":1.5", 11), release},
                 {inhibit(kFdo, ":1.5"), inhibit(kFdo, ":1.9")}},
        // Refused: asked again a second later, five times in all.
        BookCase{"ARefusalIsAskedAgainASecondLater",
                 {owner(kGnome, ":1.7"), refused(kGnome, ":1.7", 100), at(1099), at(1100), granted(kGnome, ":1.7", 5),
                  at(5000), release},
                 {inhibit(kGnome, ":1.7"), inhibit(kGnome, ":1.7"), releaseOf(kGnome, ":1.7", 5)}},
        BookCase{"FiveRefusalsEndTheAsking",
                 {owner(kFdo, ":1.5"), refused(kFdo, ":1.5", 0), at(1000), refused(kFdo, ":1.5", 1000), at(2000),
                  refused(kFdo, ":1.5", 2000), at(3000), refused(kFdo, ":1.5", 3000), at(4000),
                  refused(kFdo, ":1.5", 4000), at(5000), at(60'000)},
                 {inhibit(kFdo, ":1.5"), inhibit(kFdo, ":1.5"), inhibit(kFdo, ":1.5"), inhibit(kFdo, ":1.5"),
                  inhibit(kFdo, ":1.5")}},
        // A retry due for an owner that has gone is not made; the new owner was asked at once.
        BookCase{"ARetryForAGoneOwnerIsNotMade",
                 {owner(kFdo, ":1.5"), refused(kFdo, ":1.5", 0), owner(kFdo, ":1.9"), at(2000)},
                 {inhibit(kFdo, ":1.5"), inhibit(kFdo, ":1.9")}},
        BookCase{"ReleasedOnce", {owner(kFdo, ":1.5"), granted(kFdo, ":1.5", 11), release, release},
                 {inhibit(kFdo, ":1.5"), releaseOf(kFdo, ":1.5", 11)}},
        // A new connection starts from nothing: the same owner is asked again.
        BookCase{"AfterTheConnectionEndsEverythingIsAskedAgain",
                 {owner(kFdo, ":1.5"), granted(kFdo, ":1.5", 11), forget, release, owner(kFdo, ":1.5")},
                 {inhibit(kFdo, ":1.5"), inhibit(kFdo, ":1.5")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IdleInhibitBook, SpeaksEachServicesDialect)
{
    EXPECT_STREQ(IdleInhibitBook::dialect(kFdo).name, "org.freedesktop.ScreenSaver");
    EXPECT_STREQ(IdleInhibitBook::dialect(kFdo).releaseMethod, "UnInhibit");
    EXPECT_FALSE(IdleInhibitBook::dialect(kFdo).gnome);
    EXPECT_STREQ(IdleInhibitBook::dialect(kGnome).name, "org.gnome.SessionManager");
    EXPECT_STREQ(IdleInhibitBook::dialect(kGnome).path, "/org/gnome/SessionManager");
    EXPECT_STREQ(IdleInhibitBook::dialect(kGnome).releaseMethod, "Uninhibit");
    EXPECT_TRUE(IdleInhibitBook::dialect(kGnome).gnome);
}

}  // namespace
