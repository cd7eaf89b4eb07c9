// SPDX-License-Identifier: GPL-2.0-or-later
// What can be told about a clip's file before a player opens it.
#pragma once

#include <string>

// Why the file at this path cannot be a clip, or nullptr when it may be one. A FIFO or a
// socket would make the open wait for a writer until it times out, and a device is no file of
// clips at all. A path that does not exist is left to the player, which reports it.
const char* notAClip(const std::string& path);
