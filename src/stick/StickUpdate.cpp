// SPDX-License-Identifier: GPL-2.0-or-later
// What happens when a USB stick comes; see StickUpdate.h.
#include "stick/StickUpdate.h"

#include "stick/StickCopy.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <algorithm>
#include <chrono>
#include <map>
#include <set>

namespace {

// Progress on the screen at most this often.
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

using To = StickUpdate::Seams::To;

}  // namespace

StickUpdate::Outcome StickUpdate::run(const StickMount& mount, const std::string& showFolder, const Seams& seams)
{
    const auto say = [&](const std::string& text, To to) {
        if (seams.say) seams.say(text, to);
    };

    // A stick without the folder is never touched further, and nothing is said.
    const std::string folder = mount.point + "/lumiloop";
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};

    say(StickText::seen(mount.name()), To::Both);
    std::vector<ClipFacts> stick, show;
    if (!StickCopy::listClips(folder, stick)) return {StickText::failed("the USB stick could not be read"), false};
    // A copy onto the stick that ran out of room has cut its last clip short: said with the end.
    struct statvfs stickSpace {};
    const bool full = !stick.empty() && ::statvfs(mount.point.c_str(), &stickSpace) == 0 &&
                      stickLooksFull(static_cast<std::uint64_t>(stickSpace.f_bfree) * stickSpace.f_frsize,
                                     stickSpace.f_frsize);

    // Names this PC's file system cannot hold are left out before anything is copied.
    std::vector<LeftOutClip> leftOut;
    const StickCopy::Placement names = StickCopy::checkPlacement(showFolder, stick);
    const std::set<std::string> tooLong(names.nameTooLong.begin(), names.nameTooLong.end());
    for (const std::string& path : names.nameTooLong) leftOut.push_back(LeftOutClip{path, StickText::nameTooLong(path)});
    std::erase_if(stick, [&](const ClipFacts& clip) { return tooLong.count(clip.path) > 0; });
    if (stick.empty() && !leftOut.empty()) return {StickText::noneUsable(leftOut, full), false};

    StickCopy::listClips(showFolder, show);
    std::uint64_t freeBytes = 0, blockSize = 0;
    StickCopy::freeSpace(showFolder, freeBytes, blockSize);
    const StickPlan plan = planStickUpdate(stick, show, freeBytes, blockSize);
    switch (plan.verdict) {
    case StickPlan::Verdict::NoClips: return {StickText::noClips(full), false};
    case StickPlan::Verdict::UpToDate: return {StickText::upToDate(plan.clips, leftOut, full), false};
    case StickPlan::Verdict::NotEnoughSpace:
        return {StickText::notEnoughSpace(plan.bytesNeeded, plan.bytesFree), false};
    case StickPlan::Verdict::Copy: break;
    }
    // The switch renames each clip from the staging folder into its place: that cannot cross into
    // another file system mounted below the show, so such a set is refused whole.
    const StickCopy::Placement places = StickCopy::checkPlacement(showFolder, plan.toCopy);
    if (!places.otherDisk.empty()) return {StickText::otherDisk(places.otherDisk), false};

    say(StickText::copying(plan.toCopy.size(), plan.clips, plan.bytesToCopy), To::Journal);
    say(StickText::progress(std::min<std::size_t>(1, plan.toCopy.size()), plan.toCopy.size(), 0, plan.bytesToCopy),
        To::Screen);
    auto last = std::chrono::steady_clock::now();
    StickCopy::Hooks hooks;
    hooks.cancel = seams.cancel;
    hooks.opener = seams.opener;
    hooks.mayChange = seams.mayChange;
    hooks.stickStillThere = seams.stickStillThere;
    hooks.progress = [&](std::size_t clips, std::uint64_t bytes) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last < kProgressEvery && clips < plan.toCopy.size()) return;
        last = now;
        say(StickText::progress(std::min(clips + 1, plan.toCopy.size()), plan.toCopy.size(), bytes, plan.bytesToCopy),
            To::Screen);
    };
    StickCopy::Result result = StickCopy::copyAndSwitch(folder, showFolder, plan, hooks);
    leftOut.insert(leftOut.end(), result.leftOut.begin(), result.leftOut.end());
    if (!result.switched) {
        if (!result.error.empty()) return {StickText::failed(result.error), result.changed};
        if (!result.leftOut.empty()) return {StickText::noneUsable(leftOut, full), false};
        return {"", result.changed};  // cancelled: the show is ending
    }

    // The words come from what the folder holds now, not from the plan.
    std::vector<ClipFacts> now;
    StickCopy::listClips(showFolder, now);
    std::map<std::string, std::uint64_t> there;
    for (const ClipFacts& clip : now) there.emplace(clip.path, clip.size);
    std::size_t clips = 0, removed = 0;
    std::uint64_t bytes = 0;
    std::set<std::string> left;
    for (const LeftOutClip& clip : leftOut) left.insert(clip.path);
    for (const ClipFacts& clip : stick) {
        const auto found = there.find(clip.path);
        if (found != there.end() && found->second == clip.size && !left.count(clip.path)) {
            ++clips;
            bytes += clip.size;
        } else if (!left.count(clip.path)) {
            leftOut.push_back(LeftOutClip{clip.path, StickText::notPlaced(clip.path, "it is not in the show folder")});
        }
    }
    for (const std::string& path : plan.toRemove) removed += there.count(path) ? 0 : 1;
    return {StickText::done(clips, bytes, removed, leftOut, full), true};
}
