// SPDX-License-Identifier: GPL-2.0-or-later
// The file work of taking a USB stick's clips into a show folder: reading both sides, the staging
// copy, the switch and the recovery after an interruption. POSIX calls, no Qt; runs on a thread of
// its own, as the stick may be slow or vanish.
//
// The switch, safe at any moment of a power loss, a kill or a pulled stick:
//  0. Before anything is copied, checkPlacement() finds the clips whose names the show's file
//     system cannot hold (the update leaves them out) and a folder below the show that is another
//     file system and a clip would go into (a disk mounted below the show folder, which no rename
//     from the staging folder reaches: the update refuses that set, as the switch must be one
//     rename per clip on one disk).
//  1. Every clip to copy is written into the staging folder FOLDER/.lumiloop-stick/ as a file
//     numbered in copy order; once all are written, the file system is flushed (syncfs) and the
//     staging folder with it. The show's walk skips
//     dot-folders, so the show never sees the staging copy. Folders that new clips go into are made
//     (empty folders change no show).
//     Each staged clip is then opened by the library that will play it; a clip that does not
//     open is left out of the set (and an old clip of its name goes with the old set). When no
//     clip to copy opens, nothing changes.
//  2. The journal names every step of the switch: "rename staged file N to PATH" for each new clip
//     and "remove PATH" for each old clip that is not in the new set. It is written as
//     journal.new, flushed, and renamed to "journal" with the staging folder flushed: that rename
//     is the commit, made only if Hooks::mayChange() agrees at that moment. Before it, the folder
//     holds the old set and the staging folder is a leftover; after it, the new set is decided.
//  3. The steps are carried out (renames within one file system are atomic, so each clip is the
//     old file or the new one, never half), each step's result checked (a step that fails is
//     reported with why, the others go on), the touched folders flushed, and only then the
//     journal and the staging folder removed.
// At the next start, recoverStickStaging() carries out a committed journal again (each step is
// idempotent: a staged file already renamed is no longer there, a removed file is gone) or removes
// an uncommitted staging folder. Only files of clips (the three extensions) are written or
// removed: the player's own copy, other files and links in the show folder are never touched.
#pragma once

#include "stick/ClipOpener.h"
#include "stick/StickPlan.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace StickCopy {

// The staging folder's name inside the show folder.
inline constexpr const char* kStagingName = ".lumiloop-stick";

// The clips below `folder` in the show's walk (the three extensions, dot-folders skipped, each
// folder once, name order), taking only real files and real folders of the folder's own file
// system: no link is followed (so nothing leads out of a stick) and nothing mounted below is
// entered. Paths come back relative to `folder`. False when `folder` cannot be read.
bool listClips(const std::string& folder, std::vector<ClipFacts>& clips);

// Space free for this user on the file system of `folder`, and its block size.
bool freeSpace(const std::string& folder, std::uint64_t& freeBytes, std::uint64_t& blockSize);

// Where the clips of a plan would go in `showFolder`: the clips whose names that folder's file
// system cannot hold (a part of the path longer than its NAME_MAX in bytes, or the whole path longer
// than PATH_MAX), and the first folder below the show that is another file system and a clip would
// go into ("" when there is none).
struct Placement {
    std::vector<std::string> nameTooLong;
    std::string otherDisk;
};
Placement checkPlacement(const std::string& showFolder, const std::vector<ClipFacts>& clips);

struct Result {
    bool switched = false;  // the folder holds the new set
    bool changed = false;   // the folder's clips may have changed: the show reads it again
    std::string error;      // why nothing changed; empty when switched, cancelled or no clip opened
    std::vector<LeftOutClip> leftOut;  // clips of the plan not in the new set, with why
};

struct Hooks {
    // The copy's progress: clips done, bytes done; called from the copying thread.
    std::function<void(std::size_t, std::uint64_t)> progress;
    // Asked once the copy is complete, before the commit: false when the stick has gone meanwhile
    // (a stick unmounted during the copy may still have been readable through open files).
    std::function<bool()> stickStillThere;
    // Opens each staged clip before the commit; none: every clip is taken as opening.
    ClipOpener* opener = nullptr;
    // Asked once, just before the commit: false leaves the old set (whoever asked for the copy has
    // gone). True means the folder's clips change from now on.
    std::function<bool()> mayChange;
    const std::atomic<bool>* cancel = nullptr;
};

// Copies plan.toCopy from `stickFolder` into the staging folder of `showFolder` and switches the
// folder to the new set (see above). On any failure the staging folder is removed and the show
// folder keeps the old set.
Result copyAndSwitch(const std::string& stickFolder, const std::string& showFolder, const StickPlan& plan,
                     const Hooks& hooks);

// At start: finishes a committed switch or removes the leftovers of an interrupted copy. Returns
// what it did, for the journal ("" when there was nothing).
std::string recoverStickStaging(const std::string& showFolder);

}  // namespace StickCopy
