// SPDX-License-Identifier: GPL-2.0-or-later
// lumiloop-clips: prints the clips a Lumiloop show of a folder plays, with the player's own search
// (the same folders, entered once each, dot-folders skipped, the same names, the same order), so
// the units that watch a show's folder see exactly what the show plays.
//
// Usage: lumiloop-clips [--all] [--] FOLDER | lumiloop-clips --help
//
// One line per file: SIZE MTIME PATH. PATH is relative to FOLDER, with "\" written "\\" and a
// line break "\n", so every file is one line whatever its name. SIZE in bytes and MTIME as
// seconds.nanoseconds are those of the file a link leads to, "- -" when it cannot be read. A
// clip replaced under the same name therefore changes the output. With --all: every file in the
// folders the search enters, whatever its name (what a copy going on changes).
// A folder that cannot be read lists nothing, as the player finds nothing there.
#include "fsapi.h"

#include <sys/stat.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs("usage: lumiloop-clips [--all] [--] FOLDER\n"
                   "\n"
                   "Prints the clips a Lumiloop show of FOLDER plays, in playing order, one line each:\n"
                   "SIZE MTIME PATH (PATH relative to FOLDER, \"\\\" written \"\\\\\", a line break \"\\n\").\n"
                   "  --all       every file in the folders the search enters, whatever its name\n"
                   "  --help, -h  print this help\n"
                   "See lumiloop-clips(1).\n",
                   stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 74;
    }
    bool all = false;
    int i = 1;
    if (i < argc && std::strcmp(argv[i], "--all") == 0) all = true, ++i;
    if (i < argc && std::strcmp(argv[i], "--") == 0) ++i;
    if (argc - i != 1 || argv[i][0] == '\0') {
        std::fputs("usage: lumiloop-clips [--all] [--] FOLDER\n", stderr);
        return 64;
    }
    std::string folder = argv[i];
    if (folder.back() != '/') folder += '/';

    std::vector<std::string> files;
    if (all)
        ScanAllFiles(folder, files);
    else
        ScanVideoFiles(folder, files);

    std::string line;
    for (const std::string& path : files) {
        line.clear();
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) {
            char numbers[80];
            std::snprintf(numbers, sizeof numbers, "%lld %lld.%09ld ", static_cast<long long>(st.st_size),
                          static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
            line += numbers;
        } else {
            line += "- - ";
        }
        // The walk builds every path from FOLDER as given, so each starts with it.
        for (std::size_t c = folder.size(); c < path.size(); ++c) {
            if (path[c] == '\\')
                line += "\\\\";
            else if (path[c] == '\n')
                line += "\\n";
            else
                line += path[c];
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 74;
}
