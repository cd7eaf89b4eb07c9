// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/StatusName.h"

#include <gtest/gtest.h>

#include <set>

// Pins the exact text statusFolderName makes from a host and a folder, then checks that near-alike
// pairs get different names. The first test compares with fixed strings; the second asks only that
// the names differ.
TEST(StatusName, NamesHostAndShowFolder)
{
    struct Case {
        const char* host;
        const char* folder;
        const char* name;
    };
    const Case cases[] = {
        {"shop-1", "/srv/signage/", "shop-1_srv-signage"},
        {"shop-1", "/srv/signage", "shop-1_srv-signage"},
        {"shop-1", "/srv//signage/", "shop-1_srv-signage"},
        {"pi", "/home/pi/My Clips/", "pi_home-pi-My%20Clips"},
        {"pi", "/home/pi/new-clips/", "pi_home-pi-new%2Dclips"},
        {"pi", "/home/pi/.hidden_x/", "pi_home-pi-.hidden_x"},
        {"pi", "/data/50%/", "pi_data-50%25"},
        {"pi", "/data/caf\xc3\xa9/", "pi_data-caf%C3%A9"},
        {"pi", "/", "pi_-"},
        {"odd_host", "/a/", "odd%5Fhost_a"},
        {".dot", "/a/", "%2Edot_a"},
        {"", "/a/", "localhost_a"},
        {"a/b", "/c/", "a%2Fb_c"},
    };
    for (const Case& c : cases) EXPECT_EQ(statusFolderName(c.host, c.folder), c.name) << c.host << " " << c.folder;
}

// Screens collected into one office folder must never share a name: hosts with dashes and
// folders with dashes cannot be cut apart differently.
TEST(StatusName, DifferentScreensNeverCollide)
{
    // Pairs that would meet if a separator stayed unescaped: a_b with /c/ and a with /b_c/ would
    // both read a_b_c, but an underscore in the host becomes %5F. Likewise /b%2Dc/ would meet
    // /b-c/ if its percent sign were kept as it is.
    const std::pair<const char*, const char*> screens[] = {
        {"a-b", "/c/"}, {"a", "/b/c/"}, {"a", "/b-c/"}, {"a-b", "/c-d/"}, {"a-b-c", "/d/"}, {"a_b", "/c/"},
        {"a", "/b_c/"}, {"a", "/b%2Dc/"}, {"a", "/b c/"}, {"a", "/b%20c/"},
    };
    std::set<std::string> names;
    for (const auto& [host, folder] : screens) names.insert(statusFolderName(host, folder));
    EXPECT_EQ(names.size(), std::size(screens));
}
