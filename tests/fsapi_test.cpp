// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the recursive video search on real folder trees and on a scripted listing.
#include "fsapi.h"

#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

using Paths = std::vector<std::string>;

// A real tree in a temporary folder; the search only looks at names, so files are empty.
class ScanTree : public ::testing::Test {
protected:
    const std::string& root() const { return dir_.path(); }
    // The root is used without a trailing slash, so the paths built here have the single slash
    // that the search's results are compared with.
    std::string at(const std::string& relative) const { return root() + "/" + relative; }

    // Creates the parent folders first, so a test can name a deep path without building each
    // level.
    void file(const std::string& relative)
    {
        fs::create_directories(fs::path(at(relative)).parent_path());
        writeFile(at(relative), "");
    }
    void folder(const std::string& relative) { fs::create_directories(at(relative)); }
    // The target is stored as given and not checked, so it may be missing. A relative target
    // counts from the folder that holds the link: "../media" at "zz/again" leads to media under
    // the root.
    void link(const std::string& target, const std::string& relative)
    {
        fs::create_directories(fs::path(at(relative)).parent_path());
        fs::create_symlink(target, at(relative));
    }

    // Keeps the given order, because the comparisons with it check the order of the results as
    // well as their content.
    Paths expected(const Paths& relatives) const
    {
        Paths full;
        for (const auto& r : relatives) full.push_back(at(r));
        return full;
    }

    // Starts from an empty list. Tests of how a filled list is treated call ScanVideoFiles
    // themselves.
    Paths scan() const
    {
        Paths list;
        ScanVideoFiles(root(), list);
        return list;
    }

private:
    TempDir dir_;
};

// ---- Which names count as videos ----

struct NameCase {
    // Becomes part of the test's name, where GoogleTest allows no dots or spaces, so the file name
    // itself cannot serve.
    const char* label;
    const char* name;
    bool accepted;
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.label << " (" << (c.accepted ? "accepted" : "rejected") << ")";
}

// Each row runs in a fixture of its own and so in a fresh tree that holds just the one file.
class VideoName : public ScanTree, public ::testing::WithParamInterface<NameCase> {};

TEST_P(VideoName, IsAppendedOnlyForTheThreeExtensionsInAnyAsciiCase)
{
    const NameCase& c = GetParam();
    file(c.name);
    EXPECT_EQ(scan(), c.accepted ? expected({c.name}) : Paths{});
}

// The non-ASCII rows would catch a comparison that folds case or look-alike letters by Unicode or
// locale rules. In a new row, mind that a hex escape takes in every hex digit after it: a letter
// from a to f right behind one needs a split literal.
const NameCase nameCases[] = {
    {"LowerAvi", "clip.avi", true},
    {"UpperAvi", "CLIP.AVI", true},
    {"MixedWmv", "Clip.Wmv", true},
    {"UpperMpg", "x.MPG", true},
    {"OnlyAnExtension", ".wmv", true},
    {"DotFileIsKept", ".hidden.avi", true},
    {"LastDotCounts", "show.final.mpg", true},
    {"Mpeg", "clip.mpeg", false},
    {"Mp4", "clip.mp4", false},
    {"Wma", "clip.wma", false},
    {"VideoThenText", "clip.avi.txt", false},
    {"NoDot", "clipavi", false},
    {"NoExtension", "avi", false},
    {"TrailingDot", "clip.", false},
    {"BackupTilde", "clip.avi~", false},
    {"TrailingSpace", "clip.avi ", false},
    {"LatinSmallAWithAcute", "clip.\xC3\xA1vi", false},                        // á in UTF-8
    {"CyrillicSmallA", "clip.\xD0\xB0vi", false},                              // а, looks like a
    {"CyrillicCapitalA", "clip.\xD0\x90VI", false},                            // А, looks like A
    {"FullwidthLetters", "clip.\xEF\xBC\xA1\xEF\xBC\xB6\xEF\xBC\xA9", false},  // ＡＶＩ
    {"LatinSmallDotlessI", "clip.av\xC4\xB1", false},                          // ı, what I folds to in Turkish
};

INSTANTIATE_TEST_SUITE_P(Names, VideoName, ::testing::ValuesIn(nameCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// ---- Folders and the walk ----

TEST_F(ScanTree, FolderIsWalkedWhateverItsNameButDotFoldersAreNot)
{
    file("trailer.avi/inside.mpg");
    file(".cache/cached.avi");
    file(".git/objects/deep.wmv");
    // The dot rule is for folders only: this file is kept, while the link below, itself a dot
    // name, is not followed even though its target is visible.
    file("visible/.hidden.avi");
    link("visible", ".link-to-visible");

    EXPECT_EQ(scan(), expected({"trailer.avi/inside.mpg", "visible/.hidden.avi"}));
}

TEST_F(ScanTree, FilesComeInNameOrderAfterAsciiUpperCasingThenEachSubfolderWhole)
{
    // Raw byte order would be B _x a c; lower-casing would put _x first.
    for (const char* name : {"c.avi", "B.avi", "_x.avi", "a.avi", "10.wmv", "9.wmv"}) file(name);
    // "a" sorts before "a.avi", yet a folder's own files come before any subfolder.
    file("a/2.mpg");
    file("a/1.mpg");
    file("a/inner/deep.avi");
    file("a/z-after-inner.avi");
    // Folders are ordered by the upper-cased name too: a, m, Z, where raw bytes would put Z first.
    file("Z/z.avi");
    file("m/m.avi");
    folder("empty");

    // Digits compare as characters, so "10" comes before "9". The underscore (0x5F) lies after the
    // capitals and before the small letters, which is why _x.avi is last once names are
    // upper-cased.
    EXPECT_EQ(scan(),
              expected({"10.wmv", "9.wmv", "a.avi", "B.avi", "c.avi", "_x.avi",  //
                        "a/1.mpg", "a/2.mpg", "a/z-after-inner.avi", "a/inner/deep.avi", "m/m.avi", "Z/z.avi"}));
}

TEST_F(ScanTree, NamesThatDifferOnlyInCaseKeepAFixedOrder)
{
    // All three are equal once upper-cased, so raw bytes decide: C (0x43) before c (0x63), then L
    // before l. They are created in another order on purpose of the check, and need a file system
    // that tells case apart.
    file("clip.avi");
    file("CLIP.avi");
    file("Clip.avi");

    EXPECT_EQ(scan(), expected({"CLIP.avi", "Clip.avi", "clip.avi"}));
}

TEST_F(ScanTree, FolderIsTakenWithOrWithoutTrailingSlash)
{
    file("top.avi");
    file("sub/below.wmv");

    // Both spellings must give the same paths, with no doubled slash after the root.
    for (const std::string& spelling : {root(), root() + "/"}) {
        SCOPED_TRACE(spelling);
        Paths list;
        ScanVideoFiles(spelling, list);
        EXPECT_EQ(list, Paths({root() + "/top.avi", root() + "/sub/below.wmv"}));
    }
}

TEST_F(ScanTree, ListIsOnlyAppendedTo)
{
    file("one.avi");
    file("sub/two.avi");

    // The second entry is a path the search will find again. It is appended all the same, and the
    // second call appends everything once more: neither the list's content nor an earlier call
    // holds anything back.
    Paths list = {"already/there.avi", at("one.avi")};
    ScanVideoFiles(root(), list);
    ScanVideoFiles(root(), list);

    EXPECT_EQ(list, Paths({"already/there.avi", at("one.avi"),  //
                           at("one.avi"), at("sub/two.avi"),    //
                           at("one.avi"), at("sub/two.avi")}));
}

TEST_F(ScanTree, EmptyOrMissingFolderLeavesTheListAsItWas)
{
    file("notes.txt");
    // A folder named like a clip must not be listed itself when it has no videos in it.
    file("folder.avi/readme.txt");

    Paths list = {"kept.avi"};
    ScanVideoFiles(root(), list);
    ScanVideoFiles(at("does-not-exist"), list);
    // A start path that is a file, not a folder, is treated like a missing one.
    ScanVideoFiles(at("notes.txt"), list);
    EXPECT_EQ(list, Paths({"kept.avi"}));
}

// ---- Symbolic links ----

TEST_F(ScanTree, LinkToFolderIsWalkedAsAFolderByTheFirstPathThatReachesIt)
{
    file("media/clip.avi");
    link("media", "link");
    link("media", "shortcut.avi");  // a folder, though named like a clip
    // Only folders are kept from repeating. This link to a file is listed under its own name,
    // although link/clip.avi leads to the same clip.
    link("media/clip.avi", "alias.wmv");
    file("zz/own.avi");
    link("../media", "zz/again");

    // "link" comes first in name order, so the folder is walked there and nowhere else.
    EXPECT_EQ(scan(), expected({"alias.wmv", "link/clip.avi", "zz/own.avi"}));
}

TEST_F(ScanTree, DanglingLinkIsAFileAndTheWalkGoesOn)
{
    file("a/first.avi");
    link("nowhere/gone", "b-gone.avi");
    // Whatever a dangling link was meant to point to, it is judged by its name like a file;
    // without a video extension it is passed over. The one above is listed, ahead of the
    // subfolders as files are.
    link("nowhere/folder", "b-gone-folder");
    file("c/last.avi");

    EXPECT_EQ(scan(), expected({"b-gone.avi", "a/first.avi", "c/last.avi"}));
}

TEST_F(ScanTree, LinkCycleEndsAtOnceWithoutRepeatingAFolder)
{
    file("top.avi");
    file("a/clip.avi");
    // This link and the two below lead to the root or to a itself, both already being walked when
    // a is listed, so they add nothing.
    link("..", "a/back-to-top");
    link(".", "a/itself");
    link(root(), "a/absolute-top");
    // Two folders linking to each other: y is reached first below x, and only there.
    file("x/x.avi");
    file("y/y.avi");
    link("../y", "x/to-y");
    link("../x", "y/to-x");

    EXPECT_EQ(scan(), expected({"top.avi", "a/clip.avi", "x/x.avi", "x/to-y/y.avi"}));
}

TEST_F(ScanTree, BranchingLinksListEachClipOnce)
{
    // Each folder links twice to the next: 2^20 paths lead to the last one.
    constexpr int kDepth = 20;
    for (int i = 0; i < kDepth; ++i) {
        const std::string here = "d" + std::to_string(i);
        // Relative to the folder holding the link, so it resolves the same whichever path led
        // there.
        const std::string next = "../d" + std::to_string(i + 1);
        link(next, here + "/a");
        link(next, here + "/b");
    }
    file("d" + std::to_string(kDepth) + "/end.avi");

    // d0 is walked first and reaches every later folder through its "a" links.
    std::string first = "d0";
    // Twenty links in one path stay under the 40 that Linux follows before it fails with ELOOP; a
    // much larger depth would test that limit instead.
    for (int i = 0; i < kDepth; ++i) first += "/a";
    EXPECT_EQ(scan(), expected({first + "/end.avi"}));
}

// ---- Folders that cannot be listed ----

// Runs the search in a child process as the owner of the tree, user nobody, because root
// ignores permission bits. Paths come back over a pipe, each ending in a NUL.
struct ChildScan {
    // Holds only when failure is empty; otherwise failure says why there is no usable list.
    Paths list;
    std::string failure;
};

ChildScan scanAsNobody(const std::string& tree, const std::string& lockedFolder)
{
    // getpwnam returns storage that later calls may overwrite, so the two ids are copied out at
    // once.
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) return {{}, "no user nobody"};
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // The iterator below does not visit the tree's own top folder, so that one is handed over
    // here. lchown changes a link itself and not what it points to.
    if (lchown(tree.c_str(), uid, gid) != 0) return {{}, "cannot chown " + tree};
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (lchown(entry.path().c_str(), uid, gid) != 0) return {{}, "cannot chown " + entry.path().string()};
    }
    // Mode 0 shuts out the owner as well, which the child is about to become.
    if (chmod(lockedFolder.c_str(), 0) != 0) return {{}, "cannot chmod " + lockedFolder};

    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {{}, "pipe failed"};
    const pid_t pid = fork();
    if (pid < 0) return {{}, "fork failed"};
    if (pid == 0) {
        close(pipeFds[0]);
        // The order matters: dropping the groups and changing the group id need root's rights,
        // which are gone after setuid.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
        // If the folder still opens, the permission bits have no effect here and the search would
        // prove nothing, so the child reports that with a code of its own.
        if (DIR* probe = opendir(lockedFolder.c_str())) {
            closedir(probe);
            _exit(3);
        }
        Paths list;
        ScanVideoFiles(tree, list);
        for (const auto& path : list) {
            // A file name may contain a line break but not a NUL, so NUL is the separator that
            // cannot be confused with part of a path.
            const std::string record = path + '\0';
            // A partial write counts as a failure, since the parent would take a cut-off record
            // for a path.
            if (write(pipeFds[1], record.data(), record.size()) != static_cast<ssize_t>(record.size())) _exit(4);
        }
        // _exit runs no destructors and no exit handlers, so the copy of the test program in the
        // child does not clean up or report for the parent.
        _exit(0);
    }
    // While the parent holds a write end open, read would never see the end of the data and the
    // loop below would not finish.
    close(pipeFds[1]);
    std::string received;
    char buffer[4096];
    for (;;) {
        // Reads until the end of the data before waiting for the child. The other way round, a
        // child blocked on a full pipe could never exit. A read interrupted by a signal is tried
        // again.
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // -1 stands for a child ended by a signal; it falls to the general message, which prints
        // the raw status.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return {{},
                code == 2   ? "cannot drop privileges to nobody"
                : code == 3 ? "the locked folder is still readable"
                            : "child scan failed, status " + std::to_string(status)};
    }
    ChildScan result;
    // Splits at the NULs. For "a", NUL, "b", NUL the records start at 0 and 2, and start reaches
    // 4, the size, which ends the loop. The end is always found, as a child that exited with 0
    // wrote each record whole.
    for (std::size_t start = 0; start < received.size();) {
        const std::size_t end = received.find('\0', start);
        result.list.push_back(received.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

TEST_F(ScanTree, UnreadableFolderContributesNothingAndTheWalkGoesOn)
{
    file("0.avi");
    file("a/1.avi");
    file("b-locked/2.avi");
    // Its folder can only be found by listing b-locked, so it must be missing from the result too.
    file("b-locked/sub/3.avi");
    file("c/4.avi");
    file("c/d/5.avi");

    if (geteuid() == 0) {
        const ChildScan child = scanAsNobody(root(), at("b-locked"));
        // Checked first, so trouble in setting up the child shows as such and not as a wrong list.
        ASSERT_EQ(child.failure, "");
        EXPECT_EQ(child.list, expected({"0.avi", "a/1.avi", "c/4.avi", "c/d/5.avi"}));
    } else {
        ASSERT_EQ(chmod(at("b-locked").c_str(), 0), 0);
        EXPECT_EQ(scan(), expected({"0.avi", "a/1.avi", "c/4.avi", "c/d/5.avi"}));
    }
}

// ---- The walk over a scripted listing ----

// Lists folders from a table, in the table's order, and records which folders were asked for.
class FakeListing : public DirectoryListing {
public:
    struct Folder {
        FolderId id;
        std::vector<DirEntry> entries;
        bool throws = false;
    };

    // The first part of the id is fixed at 1, so the inode alone tells folders apart: the same
    // number under two paths makes them one folder. Paths need the trailing slash with which the
    // walk asks for them. Adding a path again replaces its entry.
    void add(const std::string& folder, std::uint64_t inode, std::vector<DirEntry> entries, bool throws = false)
    {
        folders_[folder] = Folder{FolderId{1, inode}, std::move(entries), throws};
    }

    // Notes the request before looking it up, so folders that fail or throw appear in asked as
    // well. On failure id and entries stay untouched.
    bool list(const std::string& folder, FolderId& id, std::vector<DirEntry>& entries) const override
    {
        asked.push_back(folder);
        const auto it = folders_.find(folder);
        if (it == folders_.end()) return false;
        if (it->second.throws) throw std::runtime_error("device vanished");
        id = it->second.id;
        entries = it->second.entries;
        return true;
    }

    // Mutable because list() is const in the interface but has to record its calls.
    mutable Paths asked;

private:
    std::map<std::string, Folder> folders_;
};

TEST(ScanWalk, KeepsTheListingOrderFilesFirstThenEachSubfolderWhole)
{
    FakeListing fake;
    // Files and folders are mixed and unsorted: the result must keep this order within each kind,
    // so the walk itself does no sorting.
    fake.add("/show/", 1, {{"z.avi", false}, {"later", true}, {"a.avi", false}, {"first", true}, {"m.wmv", false}});
    fake.add("/show/later/", 2, {{"l.mpg", false}, {"inner", true}});
    fake.add("/show/later/inner/", 3, {{"i.avi", false}});
    fake.add("/show/first/", 4, {{"f.avi", false}});

    Paths list;
    ScanVideoFiles("/show", list, fake);

    EXPECT_EQ(list, Paths({"/show/z.avi", "/show/a.avi", "/show/m.wmv", "/show/later/l.mpg", "/show/later/inner/i.avi",
                           "/show/first/f.avi"}));
    // Given "/show", the walk asks for "/show/". later is finished, inner included, before first
    // is asked for.
    EXPECT_EQ(fake.asked, Paths({"/show/", "/show/later/", "/show/later/inner/", "/show/first/"}));
}

TEST(ScanWalk, FolderThatFailsOrThrowsContributesNothingAndTheWalkGoesOn)
{
    FakeListing fake;
    // gone has no entry of its own, so its listing returns false, while broken throws. Both stand
    // before z, which shows that the walk continues after each.
    fake.add("/show/", 1, {{"a", true}, {"gone", true}, {"broken", true}, {"z", true}, {"top.avi", false}});
    fake.add("/show/a/", 2, {{"a.avi", false}});
    fake.add("/show/broken/", 3, {{"never.avi", false}}, /*throws=*/true);
    fake.add("/show/z/", 4, {{"z.avi", false}});

    Paths list;
    EXPECT_NO_THROW(ScanVideoFiles("/show/", list, fake));

    EXPECT_EQ(list, Paths({"/show/top.avi", "/show/a/a.avi", "/show/z/z.avi"}));
    EXPECT_EQ(fake.asked, Paths({"/show/", "/show/a/", "/show/gone/", "/show/broken/", "/show/z/"}));
}

TEST(ScanWalk, EachFolderIsWalkedOnceByTheFirstPathInWalkOrder)
{
    FakeListing fake;
    fake.add("/show/", 1, {{"a", true}, {"b", true}});
    fake.add("/show/a/", 2, {{"a.avi", false}, {"loop", true}, {"shared", true}});
    // Has the start folder's inode 1, so its entries must be ignored, although the path is new.
    fake.add("/show/a/loop/", 1, {{"never.avi", false}});  // the start folder again
    fake.add("/show/a/shared/", 5, {{"s.avi", false}});
    fake.add("/show/b/", 3, {{"shared", true}});
    fake.add("/show/b/", 3, {{"shared", true}, {"b.avi", false}});
    fake.add("/show/b/shared/", 5, {{"s.avi", false}});  // same folder, reached again

    Paths list;
    ScanVideoFiles("/show/", list, fake);

    // Inode 5 is reached through a first, so b/shared adds nothing, while b's own file is still
    // listed.
    EXPECT_EQ(list, Paths({"/show/a/a.avi", "/show/a/shared/s.avi", "/show/b/b.avi"}));
}

TEST(ScanWalk, DotFoldersAreNeverListed)
{
    FakeListing fake;
    fake.add("/show/", 1, {{".cache", true}, {"..", true}, {".", true}, {".keep.avi", false}, {"ok", true}});
    fake.add("/show/ok/", 2, {});

    Paths list;
    ScanVideoFiles("/show/", list, fake);

    EXPECT_EQ(list, Paths({"/show/.keep.avi"}));
    // The dot folders are not in the table and would add nothing even if asked for; only this
    // record shows that the walk did not try them.
    EXPECT_EQ(fake.asked, Paths({"/show/", "/show/ok/"}));
}

}  // namespace
