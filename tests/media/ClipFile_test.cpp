// SPDX-License-Identifier: GPL-2.0-or-later
// What a name in a show's folder is before a player opens it: a regular file may be a clip;
// a FIFO, a socket, a device or a folder is none.
#include "media/ClipFile.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

// A fresh folder, removed with what it holds.
class Folder {
public:
    Folder()
    {
        std::string name = (fs::temp_directory_path() / "lumiloop-clipfile-XXXXXX").string();
        path_ = ::mkdtemp(name.data()) ? name : "";
    }
    ~Folder()
    {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Each row: how the name is made in the folder, and the reason the check gives (empty: none).
struct NameCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::string reason;
};

void regularFile(const std::string& path)
{
    std::ofstream(path) << "not really a clip, but a file";
}

void boundSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // the name stays in the folder
}

class NotAClipTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NotAClipTest, TellsWhyANameCannotBeAClip)
{
    const NameCase& c = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    // Short, so a socket's name fits its address.
    const std::string path = folder.path() + "/c.avi";
    c.make(path);
    const char* reason = notAClip(path);
    EXPECT_EQ(reason ? std::string(reason) : std::string(), c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NotAClipTest,
    ::testing::Values(
        NameCase{"RegularFile", regularFile, ""},
        NameCase{"EmptyFile", [](const std::string& p) { std::ofstream{p}; }, ""},
        // The player reports a name that is gone by the time it opens it.
        NameCase{"Missing", [](const std::string&) {}, ""},
        NameCase{"LinkToAFile",
                 [](const std::string& p) {
                     regularFile(p + ".real");
                     fs::create_symlink(p + ".real", p);
                 },
                 ""},
        NameCase{"DanglingLink", [](const std::string& p) { fs::create_symlink(p + ".gone", p); }, ""},
        NameCase{"Fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                 "the file is a named pipe (FIFO), not a clip"},
        NameCase{"LinkToAFifo",
                 [](const std::string& p) {
                     ASSERT_EQ(::mkfifo((p + ".fifo").c_str(), 0600), 0);
                     fs::create_symlink(p + ".fifo", p);
                 },
                 "the file is a named pipe (FIFO), not a clip"},
        NameCase{"Socket", boundSocket, "the file is a socket, not a clip"},
        NameCase{"Device", [](const std::string& p) { fs::create_symlink("/dev/null", p); },
                 "the file is a device, not a clip"},
        NameCase{"Folder", [](const std::string& p) { fs::create_directory(p); }, "the name is a folder, not a clip"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
