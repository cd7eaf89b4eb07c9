// SPDX-License-Identifier: GPL-2.0-or-later
// Which sound output the player takes.
#include "media/SoundOutput.h"

// Tests the facts in order, so "null" wins over "alsa" when nothing can be reached.
std::string chooseSoundOutput(const SoundFacts& facts)
{
    const bool inRuntimeDir = facts.runtimeDir && !facts.runtimeDir->empty() && facts.serverSocket;
    if (!facts.soundCard && !facts.soundServerNamed && !inRuntimeDir) return "null";
    // A folder set but empty passes this test.
    if (!facts.runtimeDir) return "alsa";
    return {};
}
