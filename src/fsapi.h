// SPDX-License-Identifier: GPL-2.0-or-later
// The recursive search of a folder tree for video files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One entry of a folder listing.
struct DirEntry {
    std::string name;          // as the file system gives it, without any folder
    bool isDirectory = false;  // a folder, or a symbolic link to one
};

// Identifies a folder independently of the path it was reached by.
struct FolderId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend auto operator<=>(const FolderId&, const FolderId&) = default;
};

// Name order, the order every listing of a show's folder gives: bytes compared after upper-casing
// ASCII a-z, as Windows lists a folder (01-intro.avi, 02-offer.avi, ...). Names that differ only
// in case (Linux allows them, Windows does not) keep a fixed order by their raw bytes.
bool NameOrderLess(const std::string& a, const std::string& b);

// Lists one folder for the search.
class DirectoryListing {
public:
    virtual ~DirectoryListing() = default;
    // Reads folder (a path ending in "/"): replaces id with its identity and entries with its
    // entries other than "." and "..", in listing order. Returns false when the folder cannot
    // be listed; id and entries are then unspecified.
    virtual bool list(const std::string& folder, FolderId& id, std::vector<DirEntry>& entries) const = 0;
};

// The local file system through POSIX directory calls. Entries come in name order
// (NameOrderLess), so that a show runs in a predictable order.
class PosixDirectoryListing : public DirectoryListing {
public:
    bool list(const std::string& folder, FolderId& id, std::vector<DirEntry>& entries) const override;
};

// The listing ScanVideoFiles uses unless told otherwise.
const DirectoryListing& systemDirectoryListing();

// Appends to List the full path of every .wmv, .mpg and .avi file in Folder and all folders
// below it, in walk order: a folder's own files, then each subfolder's whole result in turn.
// A folder that cannot be listed contributes nothing; nothing is reported and nothing thrown.
void ScanVideoFiles(const std::string& Folder, std::vector<std::string>& List,
                    const DirectoryListing& Listing = systemDirectoryListing());

// The same walk as ScanVideoFiles (the same folders, in the same order), appending every entry
// that is not a folder, whatever its name: what a copy into the show's folder changes.
void ScanAllFiles(const std::string& Folder, std::vector<std::string>& List,
                  const DirectoryListing& Listing = systemDirectoryListing());
