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
std::string progress(std::size_t clipsDone, std::size_t clips, std::uint64_t bytesDone, std::uint64_t bytes);
std::string done(std::size_t clips, std::uint64_t bytes, std::size_t removed);
std::string upToDate(std::size_t clips);
std::string noClips();
std::string notEnoughSpace(std::uint64_t needed, std::uint64_t free);
std::string stickFull();
std::string failed(const std::string& reason);
}  // namespace StickText
