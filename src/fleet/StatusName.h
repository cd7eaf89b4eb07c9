// SPDX-License-Identifier: GPL-2.0-or-later
// The name of a show's status folder: unique per screen when an office collects many of them.
#pragma once

#include <string>

// "<host>_<show folder>", where the show folder's "/" become "-" (as systemd-escape --path writes
// a unit's instance) and every other byte outside [A-Za-z0-9._] becomes %XX, "-" included; the host
// keeps [A-Za-z0-9.-]. So the name splits at its first "_" and two different screens never get the
// same name, and the name is a valid file name on every file system an office may use.
std::string statusFolderName(const std::string& host, const std::string& showFolder);
