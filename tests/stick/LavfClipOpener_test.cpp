// SPDX-License-Identifier: GPL-2.0-or-later
// Whether a clip opens, read by libavformat as libmpv will read it: real clips made by ffmpeg
// open; damaged, foreign and empty files do not, and nothing in a file makes the check read
// another file.
#include "stick/LavfClipOpener.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class LavfClipOpenerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new TempDir;
        for (const char* name : {"good.avi", "good.mpg", "good.wmv"})
            makeClip(ClipRecipe{folder->path() + "/" + name, "green", 160, 120, 1.0, 25, true});
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }
    std::string whyNot(const std::string& path)
    {
        const std::atomic<bool> cancel{false};
        return opener.whyNotOpening(path, path, cancel);
    }
    static std::string at(const std::string& name) { return folder->path() + "/" + name; }

    static TempDir* folder;
    LavfClipOpener opener;
};
TempDir* LavfClipOpenerTest::folder = nullptr;

TEST_F(LavfClipOpenerTest, RealClipsOpen)
{
    for (const char* name : {"good.avi", "good.mpg", "good.wmv"}) EXPECT_EQ(whyNot(at(name)), "") << name;
    // As staged, under a number: the clip's own name is what tells the format.
    const std::atomic<bool> cancel{false};
    for (const char* name : {"good.avi", "good.mpg", "good.wmv"}) {
        fs::copy_file(at(name), at("0"), fs::copy_options::overwrite_existing);
        EXPECT_EQ(opener.whyNotOpening(at("0"), std::string("sub/") + name, cancel), "") << name;
    }
}

// What a stick with a damaged data area gives back: a clip's bytes overwritten with zeros or
// noise, or a file that is no clip at all.
TEST_F(LavfClipOpenerTest, DamagedAndForeignFilesDoNotOpen)
{
    std::string clip = contents(at("good.avi"));
    std::string zeroed = clip;
    std::fill(zeroed.begin(), zeroed.begin() + std::min<std::size_t>(zeroed.size(), 64 * 1024), '\0');
    writeFile(at("zeroed.avi"), zeroed);
    std::string noise(clip.size(), '\0');
    std::mt19937 random(35);
    for (char& c : noise) c = static_cast<char>(random());
    writeFile(at("noise.avi"), noise);
    writeFile(at("empty.avi"), "");
    writeFile(at("text.mpg"), "a shopping list, not a clip\n");
    for (const char* name : {"zeroed.avi", "noise.avi", "empty.avi", "text.mpg"})
        EXPECT_NE(whyNot(at(name)), "") << name << " was taken for a clip";
}

// A playlist named like a clip names another local file and an address: the check reads neither.
TEST_F(LavfClipOpenerTest, APlaylistNamedLikeAClipOpensNothingElse)
{
    const std::string target = at("good.mpg");
    writeFile(at("list.avi"), "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + target +
                                  "\n#EXTINF:1.0,\nhttp://127.0.0.1:9/x.ts\n#EXT-X-ENDLIST\n");
    writeFile(at("concat.avi"), "ffconcat version 1.0\nfile '" + target + "'\n");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, target.c_str(), IN_OPEN), 0);
    EXPECT_NE(whyNot(at("list.avi")), "");
    EXPECT_NE(whyNot(at("concat.avi")), "");
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the check opened the file a playlist names";
    ::close(watch);
}

TEST_F(LavfClipOpenerTest, ACancelledCheckSaysSo)
{
    const std::atomic<bool> cancel{true};
    EXPECT_NE(opener.whyNotOpening(at("good.avi"), "good.avi", cancel), "");
}

}  // namespace
