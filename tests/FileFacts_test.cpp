// SPDX-License-Identifier: GPL-2.0-or-later
// What the journal hears about a clip's file, and whether it is gone.
#include "FileFacts.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(FileFacts, SaysWhetherTheFileIsThereAndWhatItIs)
{
    TempDir folder;
    const std::string top = folder.path();
    writeFile(top + "/clip.avi", std::string(1234, 'x'));
    writeFile(top + "/empty.avi", "");
    std::filesystem::create_directory(top + "/folder.avi");
    struct Case {
        std::string path;
        FileFacts::State state;
        std::string description;
    };
    const Case cases[] = {
        {top + "/clip.avi", FileFacts::State::There, "a file of 1234 bytes"},
        {top + "/empty.avi", FileFacts::State::There, "an empty file"},
        {top + "/folder.avi", FileFacts::State::There, "not a regular file"},
        {top + "/gone.avi", FileFacts::State::Gone, "no such file"},
        // A folder on the way that is gone too (a renamed subfolder).
        {top + "/gone/clip.avi", FileFacts::State::Gone, "no such file"},
        {top + "/clip.avi/inside.avi", FileFacts::State::Gone, "no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const FileFacts facts = lookAtFile(c.path, std::chrono::seconds(30));
        EXPECT_EQ(facts.state, c.state);
        EXPECT_EQ(facts.description, c.description);
    }
}

}  // namespace
