// SPDX-License-Identifier: GPL-2.0-or-later
// What a stick's clips change in a show folder, which mounts are sticks, and the words said.
#include "stick/StickPlan.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

namespace {

using Verdict = StickPlan::Verdict;

// Feeds tables of made-up clips and mount lines to the planning code and compares what comes back;
// nothing here touches a disk. Each PlanCase row goes through planStickUpdate and each MountCase
// row through findStickMounts, while the plain tests check the sentences and the rule for a full
// stick. A row's name becomes part of its test's name, so it has to be unique in its table and
// made of letters, digits or underscores.
struct PlanCase {
    const char* name;
    std::vector<ClipFacts> stick, show;
    std::uint64_t freeBytes;
    Verdict verdict;
    // Expected even when the verdict is NotEnoughSpace: the plan still lists what it would have
    // copied and removed.
    std::vector<std::string> copied, removed;
    std::uint64_t needed;  // 0: not checked
};

constexpr std::uint64_t MiB = 1024 * 1024;

class Plans : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plans, DecideWhatToCopyKeepAndRemove)
{
    const PlanCase& c = GetParam();
    // Clips are charged in whole blocks of 4096 bytes, so a clip of 10 bytes costs 4096.
    const StickPlan plan = planStickUpdate(c.stick, c.show, c.freeBytes, 4096);
    EXPECT_EQ(plan.verdict, c.verdict);
    std::vector<std::string> copied;
    for (const auto& clip : plan.toCopy) copied.push_back(clip.path);
    // The order counts as well: the rows list the paths in the order the plan has to give them.
    EXPECT_EQ(copied, c.copied);
    EXPECT_EQ(plan.toRemove, c.removed);
    if (c.needed) {
        EXPECT_EQ(plan.bytesNeeded, c.needed);
    }
    // Counts all the clips on the stick, also the ones that are kept and need no copy.
    EXPECT_EQ(plan.clips, c.stick.size());
}

// Room needed is the copied clips in whole blocks plus a reserve of 1 MiB. Three small clips need
// 3 * 4096 + 1048576 = 1060864 bytes. A clip of 10 MiB needs 11 MiB and fails with 10 MiB free, as
// the 50 MiB of the old clip are not counted as gained. Need equal to free space still passes. A
// time differing in either direction means a copy: c.avi has 3 on the stick and 9 in the show. An
// empty stick removes nothing, and a plan that only removes still has the verdict Copy.
INSTANTIATE_TEST_SUITE_P(
    Cases, Plans,
    ::testing::Values(
        PlanCase{"EmptyStickChangesNothing", {}, {{"a.avi", 10, 1}}, 100 * MiB, Verdict::NoClips, {}, {}, 0},
        PlanCase{"SameClipsAreUpToDate",
                 {{"a.avi", 10, 1}, {"sub/b.wmv", 20, 2}},
                 {{"a.avi", 10, 1}, {"sub/b.wmv", 20, 2}},
                 0,
                 Verdict::UpToDate,
                 {},
                 {},
                 0},
        PlanCase{"NewSizeOrTimeIsCopiedUnchangedIsKept",
                 {{"a.avi", 10, 1}, {"b.avi", 11, 2}, {"c.avi", 20, 3}, {"d.avi", 5, 4}},
                 {{"a.avi", 10, 1}, {"b.avi", 10, 2}, {"c.avi", 20, 9}},
                 100 * MiB,
                 Verdict::Copy,
                 {"b.avi", "c.avi", "d.avi"},
                 {},
                 3 * 4096 + MiB},
        PlanCase{"OldClipsNotOnTheStickGo",
                 {{"new.avi", 10, 1}},
                 {{"old.avi", 10, 1}, {"sub/older.mpg", 10, 1}},
                 100 * MiB,
                 Verdict::Copy,
                 {"new.avi"},
                 {"old.avi", "sub/older.mpg"},
                 0},
        PlanCase{"FewerClipsOnlyRemoves",
                 {{"a.avi", 10, 1}},
                 {{"a.avi", 10, 1}, {"b.avi", 10, 1}},
                 100 * MiB,
                 Verdict::Copy,
                 {},
                 {"b.avi"},
                 0},
        PlanCase{"ClipsThatDoNotFitBesideTheOldOnesAreNotCopied",
                 {{"big.avi", 10 * MiB, 1}},
                 {{"old.avi", 50 * MiB, 1}},
                 10 * MiB,
                 Verdict::NotEnoughSpace,
                 {"big.avi"},
                 {"old.avi"},
                 11 * MiB},
        PlanCase{"ExactFitWithTheReserve",
                 {{"a.avi", 4096 * 2, 1}},
                 {},
                 4096 * 2 + MiB,
                 Verdict::Copy,
                 {"a.avi"},
                 {},
                 4096 * 2 + MiB},
        PlanCase{"CaseOfANameMatters",
                 {{"A.avi", 10, 1}},
                 {{"a.avi", 10, 1}},
                 100 * MiB,
                 Verdict::Copy,
                 {"A.avi"},
                 {"a.avi"},
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct MountCase {
    const char* name;
    // Text in the form of Linux's mountinfo, which may hold several lines; the mount point is the
    // fifth field.
    std::string line;
    std::vector<std::string> points;
};

class Mounts : public ::testing::TestWithParam<MountCase> {};

TEST_P(Mounts, AreSticksOnlyDirectlyBelowTheUsersMediaFolders)
{
    const MountCase& c = GetParam();
    std::vector<std::string> points;
    // The mount text and the user's name are both passed in, so the result does not depend on the
    // machine running the test.
    for (const auto& m : findStickMounts(c.line, "ann")) points.push_back(m.point);
    EXPECT_EQ(points, c.points);
}

// A stick sits exactly one level below /media/ann or /run/media/ann: /media/ann itself is too
// high, /media/ann/a/b too deep, and /media/anna shows that the user's name must match as a whole.
// The kernel writes special characters in octal, 040 for a space and 134 for a backslash, so
// MY\040STICK\134x has to come back as MY STICK\x. Lines that do not parse, empty ones included,
// are passed over without losing the others.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mounts,
    ::testing::Values(
        MountCase{"Media", "41 30 0:52 / /media/ann/STICK rw,nosuid - fuseblk /dev/sdb1 rw\n", {"/media/ann/STICK"}},
        MountCase{"RunMedia", "41 30 0:52 / /run/media/ann/X rw - exfat /dev/sdb1 rw\n", {"/run/media/ann/X"}},
        MountCase{"EscapedSpaceAndBackslash",
                  "41 30 0:52 / /media/ann/MY\\040STICK\\134x rw - vfat /dev/sdb1 rw\n",
                  {"/media/ann/MY STICK\\x"}},
        MountCase{"Deeper", "41 30 0:52 / /media/ann/a/b rw - vfat /dev/sdb1 rw\n", {}},
        MountCase{"TheMediaFolderItself", "41 30 0:52 / /media/ann rw - tmpfs tmpfs rw\n", {}},
        MountCase{"AnotherUser", "41 30 0:52 / /media/bob/STICK rw - vfat /dev/sdb1 rw\n", {}},
        MountCase{"AUserWhoseNameStartsTheSame", "41 30 0:52 / /media/anna/STICK rw - vfat /dev/sdb1 rw\n", {}},
        MountCase{"ElsewhereAndGarbage", "41 30 0:52 / /mnt/STICK rw - vfat /dev/sdb1 rw\nnonsense\n\n", {}},
        MountCase{"Two",
                  "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n41 30 0:52 / /media/ann/A rw - vfat /dev/sdb1 rw\n"
                  "42 30 0:53 / /media/ann/B rw - vfat /dev/sdc1 rw\n",
                  {"/media/ann/A", "/media/ann/B"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StickMount, KeepsItsIdAndName)
{
    const auto mounts = findStickMounts("77 30 0:52 / /media/ann/SHOP\\040A rw - vfat /dev/sdb1 rw\n", "ann");
    // Stops the test here when the count is wrong, since the next lines index the first mount.
    ASSERT_EQ(mounts.size(), 1u);
    // The id is the line's first field; the name is the last part of the mount point, after its
    // escapes are undone.
    EXPECT_EQ(mounts[0].id, 77);
    EXPECT_EQ(mounts[0].name(), "SHOP A");
}

TEST(StickText, SaysTheFiguresInPlainWords)
{
    // A single byte must not read as 0 MB, and 2500000 bytes must read as 3 MB, not 2.
    EXPECT_EQ(megabytes(1), "1 MB");
    EXPECT_EQ(megabytes(2500000), "3 MB");
    EXPECT_NE(StickText::progress(2, 5, 3000000, 12000000).find("clip 2 of 5, 3 of 12 MB"), std::string::npos);
    EXPECT_NE(StickText::done(3, 1000000, 1).find("can be pulled"), std::string::npos);
    EXPECT_NE(StickText::notEnoughSpace(20000000, 5000000).find("need 20 MB, only 5 MB are free"), std::string::npos);
}

// A stick is full when little room is left on it: the copy that filled it cut its last clip short.
TEST(StickFull, LittleRoomLeftIsFull)
{
    struct Case {
        std::uint64_t freeBytes, block;
        bool full;
    };
    // The limit grows with the block size. With blocks of 4096 it lies at exactly 1000000 bytes:
    // one byte less is full. With blocks of 131072, 1500000 bytes are about 11 blocks and still
    // full, while 3000000, nearly 23 blocks, are not.
    for (const Case& c : {Case{0, 4096, true}, Case{68 * 1024, 4096, true}, Case{999'999, 4096, true},
                          Case{1'000'000, 4096, false}, Case{1'500'000, 128 * 1024, true},
                          Case{3'000'000, 128 * 1024, false}, Case{8'000'000'000, 32768, false}})
        EXPECT_EQ(stickLooksFull(c.freeBytes, c.block), c.full) << c.freeBytes << " free, blocks of " << c.block;
}

TEST(StickText, NamesWhatWasLeftOut)
{
    // Each entry carries its finished sentence, starting with the quoted name; done() and
    // noneUsable() join these and add no reason of their own.
    const std::vector<LeftOutClip> left{{"x.avi", StickText::nameTooLong("x.avi")},
                                        {"y.avi", StickText::doesNotOpen("y.avi", "it may be damaged")}};
    // The whole text is compared, so a changed word, the singular of "1 old clip" or the order of
    // the parts shows up here. The last argument brings in the sentence about the full stick.
    EXPECT_EQ(StickText::done(2, 3'000'000, 1, left, true),
              "Done: the show now plays the 2 clips of the USB stick (3 MB); 1 old clip removed. Left out (2 clips of "
              "the stick): \"x.avi\" has a name too long for this PC; \"y.avi\" does not open: it may be damaged. "
              "The USB stick is full: a clip copied onto it last may be cut short. The stick can be pulled now.");
    EXPECT_EQ(StickText::noneUsable({left[1]}),
              "None of the new clips on the USB stick can be played here: \"y.avi\" does not open: it may be "
              "damaged. Nothing was changed; the old clips keep playing. The stick can be pulled now.");
}

}  // namespace
