// SPDX-License-Identifier: GPL-2.0-or-later
// The recursive search of a folder tree for video files.
#include "fsapi.h"

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <set>
#include <string_view>

namespace {

constexpr char PathSeparator = '/';
constexpr std::string_view VideoExtensions[] = {".wmv", ".mpg", ".avi"};

unsigned char asciiUpper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

unsigned char asciiLower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool nameLess(const DirEntry& a, const DirEntry& b)
{
    return NameOrderLess(a.name, b.name);
}

// The extension runs from the last "." to the end, so ".wmv" alone is a .wmv file.
bool isVideoName(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string_view extension = std::string_view(name).substr(dot);
    for (const std::string_view accepted : VideoExtensions) {
        if (std::equal(extension.begin(), extension.end(), accepted.begin(), accepted.end(), [](char e, char a) {
                return asciiLower(static_cast<unsigned char>(e)) == static_cast<unsigned char>(a);
            }))
            return true;
    }
    return false;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

class Walk {
public:
    Walk(const DirectoryListing& listing, std::vector<std::string>& list, bool (*wanted)(const std::string&))
        : listing_(listing), list_(list), wanted_(wanted)
    {
    }

    void scan(std::string folder)
    {
        if (folder.empty() || folder.back() != PathSeparator) folder += PathSeparator;

        FolderId id;
        std::vector<DirEntry> entries;
        bool listed = false;
        try {
            listed = listing_.list(folder, id, entries);
        } catch (...) {
            listed = false;
        }
        // Each real folder is walked once, by the first path that reaches it: a link back up the
        // tree ends at once, and links that branch to one folder many ways (2^n paths through n
        // folders with two links each) cannot multiply the walk or the list.
        if (!listed || !visited_.insert(id).second) return;

        for (const DirEntry& entry : entries) {
            if (!entry.isDirectory && wanted_(entry.name)) list_.push_back(folder + entry.name);
        }
        for (const DirEntry& entry : entries) {
            if (entry.isDirectory && !entry.name.starts_with('.')) scan(folder + entry.name);
        }
    }

private:
    const DirectoryListing& listing_;
    std::vector<std::string>& list_;
    bool (*wanted_)(const std::string&);
    std::set<FolderId> visited_;
};

}  // namespace

// Case folding touches only the ASCII letters; every other byte, UTF-8 included, stays as it is.
bool NameOrderLess(const std::string& a, const std::string& b)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char x = asciiUpper(static_cast<unsigned char>(a[i]));
        const unsigned char y = asciiUpper(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

bool PosixDirectoryListing::list(const std::string& folder, FolderId& id, std::vector<DirEntry>& entries) const
{
    // One open per folder, by its full path: only one descriptor is held at a time, however deep
    // the tree, and the path-length limit bounds the depth of the walk.
    const std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) return false;
    const int fd = dirfd(dir.get());
    struct stat folderStat {};
    if (fstat(fd, &folderStat) != 0) return false;
    id = FolderId{static_cast<std::uint64_t>(folderStat.st_dev), static_cast<std::uint64_t>(folderStat.st_ino)};

    entries.clear();
    for (;;) {
        errno = 0;
        const dirent* item = readdir(dir.get());
        if (!item) {
            if (errno != 0) return false;
            break;
        }
        const char* name = item->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        bool isDirectory = item->d_type == DT_DIR;
        // Only links and file systems that do not report the type need a stat; following the
        // link makes a link to a folder a folder. A dangling link is not a folder.
        if (item->d_type == DT_LNK || item->d_type == DT_UNKNOWN) {
            struct stat target {};
            isDirectory = fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        entries.push_back(DirEntry{name, isDirectory});
    }
    std::sort(entries.begin(), entries.end(), nameLess);
    return true;
}

const DirectoryListing& systemDirectoryListing()
{
    static const PosixDirectoryListing listing;
    return listing;
}

void ScanVideoFiles(const std::string& Folder, std::vector<std::string>& List, const DirectoryListing& Listing)
{
    // The search reports nothing: running out of memory ends it with what was found so far.
    try {
        Walk(Listing, List, isVideoName).scan(Folder);
    } catch (...) {
    }
}

void ScanAllFiles(const std::string& Folder, std::vector<std::string>& List, const DirectoryListing& Listing)
{
    try {
        Walk(Listing, List, [](const std::string&) { return true; }).scan(Folder);
    } catch (...) {
    }
}
