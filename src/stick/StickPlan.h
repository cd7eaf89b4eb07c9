// SPDX-License-Identifier: GPL-2.0-or-later
// What a USB stick's clips change in a show folder: which clips to copy, which to keep, which
// old ones go, whether the copy fits; which mounts are sticks; the words said to the person at
// the screen. Plain C++: no Qt, no file access.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One clip file, named by its path below the folder the clips come from ("sub/02-offer.avi").
struct ClipFacts {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // seconds since the epoch
};

struct StickPlan {
    enum class Verdict {
        NoClips,         // the stick's folder holds no clip: nothing changes
        UpToDate,        // the show folder holds exactly the stick's clips already
        NotEnoughSpace,  // the clips to copy do not fit beside the old ones: nothing is copied
        Copy,            // copy toCopy, then switch (toRemove goes at the switch)
    };
    Verdict verdict = Verdict::NoClips;
    std::vector<ClipFacts> toCopy;      // new or changed clips, in the stick's walk order
    std::vector<std::string> toRemove;  // clips of the show folder that are not on the stick
    std::size_t clips = 0;              // clips of the new set
    std::uint64_t bytes = 0;            // bytes of the new set
    std::uint64_t bytesToCopy = 0;      // bytes of toCopy
    std::uint64_t bytesNeeded = 0;      // space the staging copy takes, rounded to whole blocks
    std::uint64_t bytesFree = 0;        // space free for this user in the show folder
};

// A clip is unchanged when the show folder has one of the same path, size and modification time
// (whole seconds: FAT-family sticks keep coarse times). The staging copy needs room for every clip
// to copy beside the old set, which goes only at the switch: each file rounded up to `blockSize`,
// and a reserve for the folders and the journal.
StickPlan planStickUpdate(const std::vector<ClipFacts>& stick, const std::vector<ClipFacts>& show,
                          std::uint64_t freeBytes, std::uint64_t blockSize);

// Whether a stick looks full: less room left on it than a megabyte or a few of its blocks. A copy
// onto a stick that ran out of room leaves its last clip cut short, with a little room to spare.
bool stickLooksFull(std::uint64_t freeBytes, std::uint64_t blockSize);

// A clip of the stick that is not in the new set, and why, in words for the screen.
struct LeftOutClip {
    std::string path;
    std::string why;
    bool operator==(const LeftOutClip&) const = default;
};

// A mounted file system where desktops put removable media: directly below /media/USER/ or
// /run/media/USER/.
struct StickMount {
    int id = 0;         // the kernel's mount id: a stick plugged again has a new one
    std::string point;  // where it is mounted, unescaped
    std::string name() const { return point.substr(point.find_last_of('/') + 1); }
    bool operator==(const StickMount&) const = default;
};

// The sticks of `user` among the mounts of a /proc/self/mountinfo text.
std::vector<StickMount> findStickMounts(const std::string& mountinfo, const std::string& user);

// Megabytes (10^6 bytes, as sticks are sold), rounded up so that a small file is not "0 MB".
std::string megabytes(std::uint64_t bytes);

// What the screen and the journal say, in plain words.
namespace StickText {
std::string seen(const std::string& name);
// The journal's line as a copy begins.
std::string copying(std::size_t toCopy, std::size_t clips, std::uint64_t bytes);
std::string progress(std::size_t clipsDone, std::size_t clips, std::uint64_t bytesDone, std::uint64_t bytes);
// What a clip left out of the set is said with: "sub/x.avi" has a name too long for this PC.
std::string nameTooLong(const std::string& path);
std::string doesNotOpen(const std::string& path, const std::string& why);
std::string notPlaced(const std::string& path, const std::string& why);
// After the switch, from what the show folder holds then: its clips from the stick, their bytes,
// the old clips removed, the stick's clips left out, whether the stick looks full.
std::string done(std::size_t clips, std::uint64_t bytes, std::size_t removed,
                 const std::vector<LeftOutClip>& leftOut = {}, bool stickFull = false);
// Every clip to copy was left out: nothing changed.
std::string noneUsable(const std::vector<LeftOutClip>& leftOut, bool stickFull = false);
std::string otherDisk(const std::string& folder);
std::string upToDate(std::size_t clips, const std::vector<LeftOutClip>& leftOut = {}, bool stickFull = false);
std::string noClips(bool stickFull = false);
std::string notEnoughSpace(std::uint64_t needed, std::uint64_t free);
std::string stickFull();
std::string failed(const std::string& reason);
}  // namespace StickText
