// SPDX-License-Identifier: GPL-2.0-or-later
// Which sound output the player takes, from what the machine offers.
#include "media/SoundOutput.h"

#include <gtest/gtest.h>

namespace {

struct SoundCase {
    const char* name;
    SoundFacts facts;
    const char* output;
};

TEST(SoundOutput, ChoosesFromWhatCanBeReached)
{
    const SoundCase cases[] = {
        {"NothingAtAllIsSilence", {false, false, std::nullopt, false}, "null"},
        {"NoServerInTheRuntimeFolderIsSilence", {false, false, "/run/user/1000", false}, "null"},
        {"AnEmptyRuntimeFolderHasNoServer", {false, false, "", true}, "null"},
        {"ACardWithoutRuntimeFolderIsAlsa", {true, false, std::nullopt, false}, "alsa"},
        {"ANamedServerWithoutRuntimeFolderIsAlsa", {false, true, std::nullopt, false}, "alsa"},
        {"ACardInASessionIsThePlayersChoice", {true, false, "/run/user/1000", false}, ""},
        {"AServerInTheRuntimeFolderIsThePlayersChoice", {false, false, "/run/user/1000", true}, ""},
        {"ANamedServerInASessionIsThePlayersChoice", {false, true, "/run/user/1000", false}, ""},
        // Set but empty is no runtime folder to find a server in, but not unset either.
        {"ACardWithAnEmptyRuntimeFolderIsThePlayersChoice", {true, false, "", false}, ""},
    };
    for (const SoundCase& c : cases) EXPECT_EQ(chooseSoundOutput(c.facts), c.output) << c.name;
}

}  // namespace
