// SPDX-License-Identifier: GPL-2.0-or-later
// Which sound output the player takes, from what the machine offers.
#pragma once

#include <optional>
#include <string>

struct SoundFacts {
    bool soundCard = false;                 // a PCM device under /dev/snd
    bool soundServerNamed = false;          // PULSE_SERVER names a sound server
    std::optional<std::string> runtimeDir;  // XDG_RUNTIME_DIR, when set
    bool serverSocket = false;              // a PulseAudio or PipeWire socket in that folder
};

// The player's output option: "null" when no sound card and no sound server can be reached
// (every output would fail, after probing them all in the first open: hundreds of
// milliseconds on a loaded machine); "alsa" without a runtime folder (PipeWire and PulseAudio
// serve a user through it: probing them without one writes to $HOME and $TMPDIR and may spawn
// a server); empty to leave the choice to the player.
std::string chooseSoundOutput(const SoundFacts& facts);
