// SPDX-License-Identifier: GPL-2.0-or-later
// What can be told about a clip's file before a player opens it.
#include "media/ClipFile.h"

#include <sys/stat.h>

const char* notAClip(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return nullptr;
    if (S_ISREG(info.st_mode)) return nullptr;
    if (S_ISFIFO(info.st_mode)) return "the file is a named pipe (FIFO), not a clip";
    if (S_ISSOCK(info.st_mode)) return "the file is a socket, not a clip";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "the file is a device, not a clip";
    if (S_ISDIR(info.st_mode)) return "the name is a folder, not a clip";
    return "the file is not a regular file, not a clip";
}
