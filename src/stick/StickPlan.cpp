// SPDX-License-Identifier: GPL-2.0-or-later
// What a USB stick's clips change in a show folder.
#include "stick/StickPlan.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace {

// Room for the staging folder, the folders made for new clips and the switch's journal.
constexpr std::uint64_t kReserveBytes = 1024 * 1024;

// Rounds up to the next multiple of `block`: with 4096, a size of 1 gives 4096, 4096 stays 4096
// and 0 stays 0.
std::uint64_t roundUp(std::uint64_t size, std::uint64_t block)
{
    // A block size of 0 would divide by zero below; StickUpdate::run starts its value at 0 before
    // asking for the real one.
    if (block == 0) return size;
    return (size + block - 1) / block * block;
}

// mountinfo writes space, tab, line break and backslash in paths as \ and three octal digits.
std::string unescape(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it falls through and is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                // "\040" is 4 * 8 = 32, a space. The digits were checked above, so stoi finds a
                // number here.
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                // Lands on the last digit; the loop's own ++i then steps past it.
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

}  // namespace

StickPlan planStickUpdate(const std::vector<ClipFacts>& stick, const std::vector<ClipFacts>& show,
                          std::uint64_t freeBytes, std::uint64_t blockSize)
{
    StickPlan plan;
    plan.bytesFree = freeBytes;
    // Without this return an empty stick would put all clips of the show into toRemove and end in
    // the verdict Copy.
    if (stick.empty()) {
        plan.verdict = StickPlan::Verdict::NoClips;
        return plan;
    }
    // The pointers lead into `show`, which must stay unmodified while the map is in use.
    std::map<std::string, const ClipFacts*> old;
    for (const ClipFacts& clip : show) old.emplace(clip.path, &clip);
    std::set<std::string> kept;
    for (const ClipFacts& clip : stick) {
        plan.bytes += clip.size;
        const auto there = old.find(clip.path);
        // Any difference in time counts, so a clip that is older on the stick replaces a newer one
        // in the show.
        if (there != old.end() && there->second->size == clip.size && there->second->mtime == clip.mtime) {
            kept.insert(clip.path);
            continue;
        }
        plan.toCopy.push_back(clip);
        plan.bytesToCopy += clip.size;
        // Rounded per file, not on the sum: two clips of 1 byte with blocks of 4096 add 8192 here
        // but 2 to bytesToCopy.
        plan.bytesNeeded += roundUp(clip.size, blockSize);
    }
    plan.clips = stick.size();
    // Holds unchanged and changed clips alike, so a clip that is about to be replaced does not
    // also land in toRemove.
    std::set<std::string> incoming;
    for (const ClipFacts& clip : stick) incoming.insert(clip.path);
    for (const ClipFacts& clip : show)
        if (!incoming.count(clip.path)) plan.toRemove.push_back(clip.path);

    // Decided before the reserve is added, so a folder that is up to date is never reported as
    // short of space. If clips only have to go, toCopy is empty and the plan still needs the
    // reserve.
    if (plan.toCopy.empty() && plan.toRemove.empty()) {
        plan.verdict = StickPlan::Verdict::UpToDate;
        return plan;
    }
    plan.bytesNeeded += kReserveBytes;
    plan.verdict = plan.bytesNeeded <= freeBytes ? StickPlan::Verdict::Copy : StickPlan::Verdict::NotEnoughSpace;
    return plan;
}

// The block term takes over above 62500 bytes a block: blocks of 32768 leave the limit at 1000000,
// blocks of 65536 raise it to 1048576.
bool stickLooksFull(std::uint64_t freeBytes, std::uint64_t blockSize)
{
    constexpr std::uint64_t kLittle = 1000 * 1000;
    return freeBytes < std::max<std::uint64_t>(kLittle, 16 * blockSize);
}

std::vector<StickMount> findStickMounts(const std::string& mountinfo, const std::string& user)
{
    std::vector<StickMount> sticks;
    // The name becomes one folder of the paths below; an empty one or one with a slash would name
    // a different level of the tree.
    if (user.empty() || user.find('/') != std::string::npos) return sticks;
    // The closing slash keeps "/media/user/" from matching a mount below "/media/user2/".
    const std::string roots[] = {"/media/" + user + "/", "/run/media/" + user + "/"};
    std::istringstream lines(mountinfo);
    for (std::string line; std::getline(lines, line);) {
        // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": id, parent, device,
        // root, mount point, ...
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point)) continue;
        // Only after the line is split: an escaped space keeps a mount point in one field, a real
        // one would cut it in two.
        point = unescape(point);
        for (const std::string& base : roots) {
            // A mount point no longer than the base has no name of its own below it.
            if (point.size() <= base.size() || point.compare(0, base.size(), base) != 0) continue;
            const std::string name = point.substr(base.size());
            if (name.find('/') != std::string::npos || name == "." || name == "..") continue;
            // stoi throws on an id that is no number or does not fit an int; that line is skipped
            // and the rest are still read.
            try {
                sticks.push_back(StickMount{std::stoi(id), point});
            } catch (...) {
            }
        }
    }
    return sticks;
}

// 1 byte gives "1 MB", 1000001 bytes give "2 MB", and 0 stays "0 MB".
std::string megabytes(std::uint64_t bytes)
{
    return std::to_string((bytes + 999999) / 1000000) + " MB";
}

namespace StickText {

std::string seen(const std::string& name)
{
    return "USB stick \"" + name + "\" found: looking at its clips. Please leave it in.";
}

std::string copying(std::size_t toCopy, std::size_t clips, std::uint64_t bytes)
{
    return "copying " + std::to_string(toCopy) + " of " + std::to_string(clips) + " clips (" + megabytes(bytes) + ")";
}

std::string progress(std::size_t clipsDone, std::size_t clips, std::uint64_t bytesDone, std::uint64_t bytes)
{
    // The copied part is rounded down and the total up: 1500000 of 1500000 bytes reads "1 of 2
    // MB".
    return "Copying new clips from the USB stick: clip " + std::to_string(clipsDone) + " of " +
           std::to_string(clips) + ", " + std::to_string(bytesDone / 1000000) + " of " + megabytes(bytes) +
           ". Please leave the stick in.";
}

namespace {

std::string clipCount(std::size_t clips)
{
    return std::to_string(clips) + (clips == 1 ? " clip" : " clips");
}

std::string leftOutText(const std::vector<LeftOutClip>& leftOut)
{
    std::string text;
    // Only `why` is joined, since the texts built by nameTooLong, doesNotOpen and notPlaced
    // already carry the path.
    for (const LeftOutClip& clip : leftOut) text += (text.empty() ? "" : "; ") + clip.why;
    return text;
}

// Brings its own leading space, so callers append it unconditionally. The callers' `bool
// stickFull` parameter hides the function of that name, which is still reachable from here.
std::string fullText(bool full)
{
    return full ? " " + stickFull() : "";
}

}  // namespace

std::string nameTooLong(const std::string& path)
{
    return "\"" + path + "\" has a name too long for this PC";
}

std::string doesNotOpen(const std::string& path, const std::string& why)
{
    return "\"" + path + "\" does not open: " + why;
}

std::string notPlaced(const std::string& path, const std::string& why)
{
    return "\"" + path + "\" could not be put in place: " + why;
}

std::string done(std::size_t clips, std::uint64_t bytes, std::size_t removed, const std::vector<LeftOutClip>& leftOut,
                 bool stickFull)
{
    std::string text = "Done: the show now plays the " + clipCount(clips) + " of the USB stick (" + megabytes(bytes) + ")";
    if (removed > 0) text += "; " + std::to_string(removed) + (removed == 1 ? " old clip" : " old clips") + " removed";
    text += ".";
    if (!leftOut.empty())
        text += " Left out (" + clipCount(leftOut.size()) + " of the stick): " + leftOutText(leftOut) + ".";
    return text + fullText(stickFull) + " The stick can be pulled now.";
}

std::string noneUsable(const std::vector<LeftOutClip>& leftOut, bool stickFull)
{
    return "None of the new clips on the USB stick can be played here: " + leftOutText(leftOut) +
           ". Nothing was changed; the old clips keep playing." + fullText(stickFull) + " The stick can be pulled now.";
}

std::string otherDisk(const std::string& folder)
{
    // failed() adds the full stop and says that nothing was changed, so the reason passed in ends
    // without one.
    return failed("the folder \"" + folder + "\" of the show is another disk of this PC, and the clips of a stick " +
                  "are switched in on one disk only") +
           " The stick can be pulled now.";
}

std::string upToDate(std::size_t clips, const std::vector<LeftOutClip>& leftOut, bool stickFull)
{
    std::string text = "The " + clipCount(clips) + " on the USB stick are already playing: nothing to copy.";
    if (!leftOut.empty())
        text += " Left out (" + clipCount(leftOut.size()) + " of the stick): " + leftOutText(leftOut) + ".";
    return text + fullText(stickFull) + " The stick can be pulled now.";
}

std::string noClips(bool stickFull)
{
    return "The folder \"lumiloop\" on the USB stick holds no clips (.wmv, .mpg or .avi): nothing was changed." +
           fullText(stickFull) + " The stick can be pulled now.";
}

// Needed is rounded up and free down, so the two figures never look equal: 5000001 needed with
// 5000000 free reads 6 MB against 5 MB.
std::string notEnoughSpace(std::uint64_t needed, std::uint64_t free)
{
    return "Not enough space on this PC for the new clips: they need " + megabytes(needed) + ", only " +
           std::to_string(free / 1000000) + " MB are free. Nothing was copied; the old clips keep playing. "
           "The stick can be pulled now.";
}

std::string stickFull()
{
    return "The USB stick is full: a clip copied onto it last may be cut short.";
}

std::string failed(const std::string& reason)
{
    return "The clips were not copied: " + reason + ". Nothing was changed; the old clips keep playing.";
}

}  // namespace StickText
