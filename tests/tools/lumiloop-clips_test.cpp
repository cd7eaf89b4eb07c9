// SPDX-License-Identifier: GPL-2.0-or-later
// lumiloop-clips, the units' view of a show's folder: the player's own list, one line a file.
#include "fsapi.h"
#include "support/ChildProcess.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// What the tool printed and its exit code, for these arguments.
std::pair<std::string, int> clips(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = {LUMILOOP_CLIPS_TOOL};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string out;
    const int code = runCommand(command, "", 60s, {}, &out);
    return {out, code};
}

// Paths of the output, unescaped, without size and time.
std::vector<std::string> paths(const std::string& output)
{
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = output.substr(start, end - start);
        const size_t second = line.find(' ', line.find(' ') + 1);
        std::string path;
        for (size_t i = second + 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                path += line[++i] == 'n' ? '\n' : line[i];
            } else {
                path += line[i];
            }
        }
        result.push_back(path);
    }
    return result;
}

TEST(ClipsTool, ListsWhatThePlayerPlaysInItsOrderOneLineAFile)
{
    TempDir dir;
    const std::string folder = dir.path() + "/show";
    for (const char* d : {"/b", "/a\nline", "/.hidden", "/b/deeper"}) fs::create_directories(folder + d);
    for (const char* f : {"/2.AVI", "/10.wmv", "/notes.txt", "/back\\slash.mpg", "/a\nline/x.avi", "/.hidden/h.avi",
                          "/b/deeper/y.mpg", "/b/z.wmv"})
        writeFile(folder + f, "data");
    fs::create_directory_symlink("..", folder + "/b/up");       // a loop back to the top
    fs::create_directory_symlink("../b", folder + "/b/again");  // b once more
    writeFile(folder + "/b/deeper/big.avi", std::string(1000, 'x'));

    std::vector<std::string> player;
    ScanVideoFiles(folder, player);
    for (auto& p : player) p.erase(0, folder.size() + 1);

    const auto [out, code] = clips({"--", folder});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(paths(out), player);
    EXPECT_EQ(player.size(), 7u);
    EXPECT_NE(out.find("\n1000 "), std::string::npos) << "no size for big.avi:\n" << out;
    EXPECT_NE(out.find("back\\\\slash.mpg\n"), std::string::npos) << out;
    EXPECT_NE(out.find("a\\nline/x.avi\n"), std::string::npos) << out;

    // --all: every file in the same folders, in the same order.
    std::vector<std::string> all;
    ScanAllFiles(folder, all);
    for (auto& p : all) p.erase(0, folder.size() + 1);
    const auto [everything, allCode] = clips({"--all", folder});
    EXPECT_EQ(allCode, 0);
    EXPECT_EQ(paths(everything), all);
    EXPECT_NE(std::find(all.begin(), all.end(), "notes.txt"), all.end());

    // A clip replaced under the same name changes the line.
    writeFile(folder + "/b/z.wmv", "other data");
    EXPECT_NE(clips({folder}).first, out);
}

TEST(ClipsTool, AFolderThatCannotBeReadListsNothingAndNoFolderIsAUsageError)
{
    EXPECT_EQ(clips({"/nonexistent/folder"}), std::make_pair(std::string(), 0));
    EXPECT_EQ(clips({}).second, 64);
    EXPECT_EQ(clips({"a", "b"}).second, 64);
}

}  // namespace
