// SPDX-License-Identifier: GPL-2.0-or-later
// A stick's update from the stick's folder to the words said, on real folders with a clip check
// that says which clips open: damaged clips are left out and named, a stick none of whose new
// clips open changes nothing, and the words follow what the folder holds.
#include "stick/StickCopy.h"
#include "stick/StickUpdate.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A clip opens unless its bytes begin with "BAD".
class ContentOpener : public ClipOpener {
public:
    std::string whyNotOpening(const std::string& path, const std::string&, const std::atomic<bool>&) override
    {
        ++checked;
        return contents(path).starts_with("BAD") ? "it may be damaged" : "";
    }
    int checked = 0;
};

struct UpdateCase {
    const char* name;
    std::map<std::string, std::string> stick, show;  // path below the folder -> content
    std::vector<const char*> said;                    // in the last words
    std::vector<std::string> after;                   // the show's clips afterwards, sorted
    bool changed;
};

void PrintTo(const UpdateCase& c, std::ostream* os)
{
    *os << c.name;
}

class Updates : public ::testing::TestWithParam<UpdateCase> {};

std::vector<std::string> clipsIn(const std::string& folder)
{
    std::vector<ClipFacts> clips;
    StickCopy::listClips(folder, clips);
    std::vector<std::string> paths;
    for (const ClipFacts& c : clips) paths.push_back(c.path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST_P(Updates, LeaveOutWhatDoesNotOpenAndSayWhatWasDone)
{
    const UpdateCase& c = GetParam();
    TempDir show, stick;
    for (const auto& [path, content] : c.stick) {
        fs::create_directories(fs::path(stick.path() + "/lumiloop/" + path).parent_path());
        writeFile(stick.path() + "/lumiloop/" + path, content);
    }
    for (const auto& [path, content] : c.show) {
        fs::create_directories(fs::path(show.path() + "/" + path).parent_path());
        writeFile(show.path() + "/" + path, content);
    }
    writeFile(show.path() + "/lumiloop", "the player");

    ContentOpener opener;
    std::vector<std::pair<std::string, StickUpdate::Seams::To>> said;
    int changing = 0;
    StickUpdate::Seams seams;
    seams.say = [&](const std::string& text, StickUpdate::Seams::To to) { said.emplace_back(text, to); };
    seams.mayChange = [&] {
        ++changing;
        return true;
    };
    seams.opener = &opener;
    const auto outcome = StickUpdate::run(StickMount{1, stick.path()}, show.path() + "/", seams);

    for (const char* words : c.said) EXPECT_NE(outcome.text.find(words), std::string::npos) << outcome.text;
    EXPECT_EQ(outcome.changed, c.changed);
    EXPECT_EQ(changing, c.changed ? 1 : 0);
    EXPECT_EQ(clipsIn(show.path()), c.after);
    EXPECT_EQ(contents(show.path() + "/lumiloop"), "the player");
    EXPECT_FALSE(fs::exists(show.path() + "/" + StickCopy::kStagingName));
    // The journal's lines in the order things happened: the stick seen, then the copy.
    std::vector<std::string> journal;
    for (const auto& [text, to] : said)
        if (to != StickUpdate::Seams::To::Screen) journal.push_back(text);
    ASSERT_FALSE(journal.empty());
    EXPECT_NE(journal.front().find("found: looking at its clips"), std::string::npos) << journal.front();
}

INSTANTIATE_TEST_SUITE_P(
    StickUpdate, Updates,
    ::testing::Values(
        UpdateCase{"DamagedAmongGood",
                   {{"01-a.avi", "a"}, {"02-b.avi", "BAD b"}, {"sub/03-c.mpg", "c"}},
                   {{"old.avi", "old"}},
                   {"Done: the show now plays the 2 clips", "\"02-b.avi\" does not open: it may be damaged",
                    "Left out (1 clip of the stick)"},
                   {"01-a.avi", "sub/03-c.mpg"},
                   true},
        // The new version of a clip is damaged: the old one of that name goes with the old set.
        UpdateCase{"DamagedNewVersionOfAnOldClip",
                   {{"a.avi", "a"}, {"b.avi", "BAD new b"}},
                   {{"b.avi", "old b"}, {"x.avi", "x"}},
                   {"plays the 1 clip ", "\"b.avi\" does not open"},
                   {"a.avi"},
                   true},
        UpdateCase{"NoneOpens",
                   {{"a.avi", "BAD a"}, {"b.avi", "BAD b"}},
                   {{"old.avi", "old"}},
                   {"None of the new clips", "\"a.avi\" does not open", "\"b.avi\" does not open",
                    "Nothing was changed"},
                   {"old.avi"},
                   false}));

TEST(StickUpdate, AStickWithoutTheFolderIsNotTouchedAndNothingIsSaid)
{
    TempDir show, stick;
    writeFile(stick.path() + "/holiday.avi", "a");
    int said = 0;
    StickUpdate::Seams seams;
    seams.say = [&](const std::string&, StickUpdate::Seams::To) { ++said; };
    const auto outcome = StickUpdate::run(StickMount{1, stick.path()}, show.path() + "/", seams);
    EXPECT_EQ(outcome.text, "");
    EXPECT_EQ(said, 0);
}

// The show ending just before the commit (the watch gone): the old set stays.
TEST(StickUpdate, NoLeaveToChangeKeepsTheOldSet)
{
    TempDir show, stick;
    fs::create_directories(stick.path() + "/lumiloop");
    writeFile(stick.path() + "/lumiloop/new.avi", "new");
    writeFile(show.path() + "/old.avi", "old");
    StickUpdate::Seams seams;
    seams.mayChange = [] { return false; };
    const auto outcome = StickUpdate::run(StickMount{1, stick.path()}, show.path() + "/", seams);
    EXPECT_EQ(outcome.text, "");
    EXPECT_FALSE(outcome.changed);
    EXPECT_EQ(clipsIn(show.path()), std::vector<std::string>{"old.avi"});
    EXPECT_FALSE(fs::exists(show.path() + "/" + StickCopy::kStagingName));
}

}  // namespace
