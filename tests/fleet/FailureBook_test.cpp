// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/FailureBook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Each case runs act on a fresh book, then compares two things: the flags its calls returned,
// meaning whether the book changed, and the failures left in it. Calls that only set the scene
// leave their result out of the flags.
TEST(FailureBook, KeepsTheClipsWhoseLastOpenFailed)
{
    struct Case {
        std::string name;
        std::function<void(FailureBook&, std::vector<bool>&)> act;  // records what each call returned
        std::vector<bool> changed;
        std::vector<Failure> left;
    };
    const std::vector<Case> cases = {
        {"a failure is listed, its line break made a space",
         [](FailureBook& b, std::vector<bool>& r) { r.push_back(b.failed("/s/a.avi", "bad\nfile", 5)); },
         {true},
         {{"/s/a.avi", "bad file", 5}}},
        {"the same failure again changes nothing, and keeps its first time",
         [](FailureBook& b, std::vector<bool>& r) {
             r.push_back(b.failed("/s/a.avi", "bad", 5));
             // Returns false, and the entry keeps time 5, not 9: the clip and the reason are both
             // the same.
             r.push_back(b.failed("/s/a.avi", "bad", 9));
         },
         {true, false},
         {{"/s/a.avi", "bad", 5}}},
        {"another reason replaces the old one",
         [](FailureBook& b, std::vector<bool>& r) {
             r.push_back(b.failed("/s/a.avi", "bad", 5));
             // A new reason brings its own time: the entry now reads 9.
             r.push_back(b.failed("/s/a.avi", "gone", 9));
         },
         {true, true},
         {{"/s/a.avi", "gone", 9}}},
        {"a clip that opens again is off the book; another clip's start changes nothing",
         [](FailureBook& b, std::vector<bool>& r) {
             b.failed("/s/a.avi", "bad", 5);
             b.failed("/s/b.avi", "bad", 6);
             r.push_back(b.started("/s/c.avi"));
             // Only this call takes an entry off, so the flags are false for c.avi and true for
             // a.avi.
             r.push_back(b.started("/s/a.avi"));
         },
         {false, true},
         {{"/s/b.avi", "bad", 6}}},
        {"a new list drops the clips that left it",
         [](FailureBook& b, std::vector<bool>& r) {
             b.failed("/s/a.avi", "bad", 5);
             b.failed("/s/b.avi", "bad", 6);
             r.push_back(b.listed({"/s/b.avi", "/s/c.avi"}));
             // c.avi leaves the list here but had no failure, so nothing changes.
             r.push_back(b.listed({"/s/b.avi"}));
         },
         {true, false},
         {{"/s/b.avi", "bad", 6}}},
    };
    for (const Case& c : cases) {
        FailureBook book;
        std::vector<bool> changed;
        c.act(book, changed);
        EXPECT_EQ(changed, c.changed) << c.name;
        EXPECT_EQ(book.failures(), c.left) << c.name;
    }
}

TEST(FailureBook, KeepsOnlyTheLatestOfManyBrokenClips)
{
    FailureBook book;
    // The times run from 0 to 49 and clips 30 to 49 stay, oldest first, so this also pins kKept at
    // 20.
    for (int i = 0; i < 50; ++i) book.failed("/s/" + std::to_string(i) + ".avi", "bad", i);
    ASSERT_EQ(book.failures().size(), FailureBook::kKept);
    EXPECT_EQ(book.failures().front().clip, "/s/30.avi");
    EXPECT_EQ(book.failures().back().clip, "/s/49.avi");
}
