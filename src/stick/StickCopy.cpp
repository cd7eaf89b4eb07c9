// SPDX-License-Identifier: GPL-2.0-or-later
// The file work of taking a USB stick's clips into a show folder; see StickCopy.h for the switch.
#include "stick/StickCopy.h"

#include "fsapi.h"

#include <dirent.h>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

namespace StickCopy {
namespace {

// Reads of FUSE's own request size: larger reads from exfat-fuse made the copy about half as fast
// as cp (bench/README.md).
constexpr std::size_t kChunk = 128 * 1024;
// The name decides what recovery does: a readable file with this name means the switch was decided
// and is carried on, and a journal.new left by an interruption is only a leftover that goes with
// the staging folder.
constexpr const char* kJournal = "journal";
constexpr const char* kJournalNew = "journal.new";

// A descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    // The source gives up its descriptor and holds -1 afterwards, so one descriptor is closed by
    // one owner.
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        // Without this test, assigning an object to itself would close the descriptor and then
        // keep -1.
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // The caller takes over closing the returned descriptor; the destructor then finds -1 and does
    // nothing.
    int release() { return std::exchange(fd_, -1); }
    void reset()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::string withSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// A path ending in a slash makes the system follow a link in its last part even with O_NOFOLLOW,
// so openFolder() strips the slashes first. A lone "/" stays as it is.
std::string withoutSlash(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

Fd openFolder(const std::string& path)
{
    return Fd(::open(withoutSlash(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Lists real files and real folders of one file system; links, devices, pipes and sockets are
// left out, and so are folders of other file systems mounted below.
class NoFollowListing : public DirectoryListing {
public:
    explicit NoFollowListing(dev_t device) : device_(device) {}
    bool list(const std::string& folder, FolderId& id, std::vector<DirEntry>& entries) const override
    {
        Fd fd = openFolder(folder);
        if (!fd.ok()) return false;
        struct stat st {};
        // The folder is checked through the open descriptor, so the answer is about the folder
        // that is read below, even if its path is given to another one meanwhile.
        if (::fstat(fd.get(), &st) != 0 || st.st_dev != device_) return false;
        id = FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        // closedir() closes the descriptor it was given, and fd is still needed for the fstatat()
        // calls, so the listing gets a duplicate of its own.
        const int listFd = ::dup(fd.get());
        if (listFd < 0) return false;
        const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listFd), ::closedir);
        // When fdopendir() fails it has not taken the duplicate over, and a unique_ptr holding
        // null calls no deleter, so the duplicate is closed by hand.
        if (!dir) {
            ::close(listFd);
            return false;
        }
        entries.clear();
        for (;;) {
            // readdir() returns null both at the end and on an error; only errno tells them apart,
            // and it must be cleared before each call as the end leaves it unchanged.
            errno = 0;
            const dirent* item = ::readdir(dir.get());
            if (!item) {
                if (errno != 0) return false;
                break;
            }
            const std::string_view name = item->d_name;
            if (name == "." || name == "..") continue;
            struct stat entry {};
            // The name is looked up in the open folder and a link is reported as a link, which
            // then matches neither kind below. An entry that vanished since readdir() is passed
            // over without failing the listing.
            if (::fstatat(fd.get(), item->d_name, &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(entry.st_mode) && entry.st_dev == device_)
                entries.push_back(DirEntry{std::string(name), true});
            else if (S_ISREG(entry.st_mode))
                entries.push_back(DirEntry{std::string(name), false});
        }
        // The show's order, as the player's own listing gives it.
        std::sort(entries.begin(), entries.end(),
                  [](const DirEntry& a, const DirEntry& b) { return NameOrderLess(a.name, b.name); });
        return true;
    }

private:
    dev_t device_;
};

// A relative path from the walk or a journal: no empty, "." or ".." part, not absolute.
bool safeRelative(const std::string& path)
{
    // The slash tests catch an absolute path and one that names no file at its end. The loop then
    // tests each part: "a/b.avi" gives "a", then "b.avi" from start 2, and passes; "a//b.avi"
    // gives an empty second part and is refused.
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// The folder that holds `path` below the folder `root`, entered part by part without following
// links; made when missing and `make` is set. Sets `name` to the last part.
Fd openParent(int root, const std::string& path, bool make, std::string& name, std::string& error)
{
    // A duplicate, because current is closed each time the walk moves one folder down, while root
    // still belongs to the caller.
    Fd current(::dup(root));
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            // The last part is only handed back, neither opened nor checked: what may stand there
            // differs between a clip to read, a place to fill and an old clip to remove.
            name = path.substr(start);
            return current;
        }
        const std::string part = path.substr(start, slash - start);
        int next = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // EEXIST is accepted because something else may have made the name since the open. The
        // second open decides whether it is a real folder, as it refuses a link or a file.
        if (next < 0 && errno == ENOENT && make) {
            if (::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
                error = "cannot make the folder " + path.substr(0, slash) + ": " + std::strerror(errno);
                return Fd();
            }
            ::fsync(current.get());
            next = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // This text serves the calls that make folders; the calls with `make` unset test only
            // ok() and use a message of their own or none.
            error = path.substr(0, slash) + " is in the way (not a folder)";
            return Fd();
        }
        // The assignment closes the folder above, so a deep path holds no more than two
        // descriptors at a time here.
        current = Fd(next);
        start = slash + 1;
    }
}

// write() may take only a part: of 128 KiB it may accept 100 KiB, and the loop then goes on with
// the remaining 28 KiB. On false, errno is still that of the failed write, and the callers build
// their message from it.
bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Bytes are appended by count, so the zero bytes that separate a journal's tokens are kept. On
// false, `text` may hold a part of the file and is not to be used.
bool readFile(int dir, const char* name, std::string& text)
{
    Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) return false;
    char buffer[65536];
    text.clear();
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// Why a staged clip could not be renamed into its place, in plain words.
std::string placeError(int error)
{
    switch (error) {
    case ENAMETOOLONG: return "its name is too long for this PC";
    case EXDEV: return "its folder is another disk of this PC";
    case ENOSPC:
    case EDQUOT: return "the disk of this PC is full";
    default: return std::strerror(error);
    }
}

// `show` must end in a slash, as the staging name is appended directly. Removal does not throw,
// and its errors are dropped. The show folder is flushed afterwards so that the removal itself
// reaches the disk.
void removeStaging(const std::string& show)
{
    std::error_code ignored;
    std::filesystem::remove_all(show + kStagingName, ignored);
    Fd folder = openFolder(show);
    if (folder.ok()) ::fsync(folder.get());
}

// Carries out a committed journal: each step may have been done already (a staged file already
// renamed is no longer there). Returns the steps that could not be done, with why.
std::vector<LeftOutClip> rollForward(const std::string& show, int showFd, int stagingFd, const std::string& journal)
{
    // A token ends with a zero byte, which no path can contain, so names need no quoting. The
    // bytes "R", 0, "0", 0, "a.avi", 0 give three tokens; a last piece without its zero byte is
    // dropped.
    std::vector<std::string> tokens;
    std::size_t start = 0;
    for (std::size_t i = 0; i < journal.size(); ++i) {
        if (journal[i] != '\0') continue;
        tokens.push_back(journal.substr(start, i - start));
        start = i + 1;
    }
    std::vector<LeftOutClip> failed;
    std::vector<Fd> touched;
    // Device and inode identify a folder, so ten clips placed in one folder cost one flush of it.
    // The kept descriptors stay open until that flush.
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    auto keep = [&](Fd fd) {
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && seen.insert({st.st_dev, st.st_ino}).second) touched.push_back(std::move(fd));
    };
    for (std::size_t i = 0; i < tokens.size();) {
        std::string error, name;
        if (tokens[i] == "R" && i + 2 < tokens.size()) {
            const std::string staged = tokens[i + 1], path = tokens[i + 2];
            i += 3;
            // The journal is read back from disk after an interruption, so its names are checked
            // again: a path must stay below the show folder, and a staged name must be a direct
            // entry of the staging folder.
            if (!safeRelative(path) || staged.find('/') != std::string::npos) continue;
            Fd parent = openParent(showFd, path, true, name, error);
            if (!parent.ok()) {
                failed.push_back(LeftOutClip{path, error});
                continue;
            }
            // The rename replaces an old clip of the same name in one step, so such a clip needs
            // no "D" step before it.
            if (::renameat(stagingFd, staged.c_str(), parent.get(), name.c_str()) != 0) {
                // Saved at once, since the fstatat() calls below overwrite errno.
                const int why = errno;
                // Renamed already, by the run this one finishes.
                struct stat st {};
                // ENOENT alone does not prove the step done. It counts as done only when the
                // staged file is gone and something stands at the clip's place; otherwise the clip
                // is reported as not placed.
                const bool done = why == ENOENT && ::fstatat(stagingFd, staged.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
                                  ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
                if (!done) failed.push_back(LeftOutClip{path, placeError(why)});
            }
            // The folder is kept for the flush even when the rename was found done already, as the
            // earlier run may have ended before its own flush. `parent` is empty after this.
            keep(std::move(parent));
        } else if (tokens[i] == "D" && i + 1 < tokens.size()) {
            const std::string path = tokens[i + 1];
            i += 2;
            if (!safeRelative(path)) continue;
            Fd parent = openParent(showFd, path, false, name, error);
            // When the folder cannot be entered, this step removes nothing and reports nothing.
            if (!parent.ok()) continue;
            struct stat st {};
            // Only a regular file is removed; a folder or link that has taken the name stays. A
            // clip that is already gone counts as removed, which lets the step be repeated.
            if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                ::unlinkat(parent.get(), name.c_str(), 0) != 0 && errno != ENOENT)
                failed.push_back(LeftOutClip{path, "the old clip could not be removed: " + std::string(std::strerror(errno))});
            keep(std::move(parent));
        } else {
            break;  // a damaged journal: what could be read has been done
        }
    }
    // The renames and removals must be on the disk before the journal goes. In the other order a
    // power loss could keep the old state of a folder and lose the list of steps that would finish
    // it.
    for (const Fd& fd : touched) ::fsync(fd.get());
    ::fsync(showFd);
    removeStaging(show);
    return failed;
}

}  // namespace

bool listClips(const std::string& folder, std::vector<ClipFacts>& clips)
{
    const std::string root = withSlash(folder);
    Fd fd = openFolder(root);
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0) return false;
    // The device of the top folder is the measure for the whole walk: folders on another one are
    // not listed.
    const NoFollowListing listing(st.st_dev);
    std::vector<std::string> paths;
    ScanVideoFiles(root, paths, listing);
    clips.clear();
    for (const std::string& path : paths) {
        struct stat file {};
        // The walk returned names only, and a file may have gone or changed its kind since, so it
        // is looked at again without following a link.
        if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) continue;
        // The root ends in a slash, so cutting off its length leaves a relative path: with
        // "/m/stick/" (9 bytes), "/m/stick/a/b.avi" becomes "a/b.avi". Times are kept in whole
        // seconds.
        clips.push_back(ClipFacts{path.substr(root.size()), static_cast<std::uint64_t>(file.st_size),
                                  static_cast<std::int64_t>(file.st_mtim.tv_sec)});
    }
    return true;
}

bool freeSpace(const std::string& folder, std::uint64_t& freeBytes, std::uint64_t& blockSize)
{
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return false;
    // f_bavail leaves out the blocks reserved for root and is counted in units of f_frsize, not
    // f_bsize. The cast makes the product 64 bits wide: 1000 units of 4096 bytes are 4096000
    // bytes.
    freeBytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    blockSize = vfs.f_bsize;
    return true;
}

Placement checkPlacement(const std::string& showFolder, const std::vector<ClipFacts>& clips)
{
    Placement placement;
    const std::string show = withSlash(showFolder);
    Fd showFd = openFolder(show);
    struct stat showStat {};
    // An empty placement looks the same as one without problems; copyAndSwitch() is what reports a
    // show folder that cannot be opened.
    if (!showFd.ok() || ::fstat(showFd.get(), &showStat) != 0) return placement;
    const long showNameMax = ::fpathconf(showFd.get(), _PC_NAME_MAX);
    for (const ClipFacts& clip : clips) {
        // PATH_MAX includes the ending zero byte, hence ">=": with a limit of 4096, a show path of
        // 10 bytes leaves room for a clip path of 4085 bytes, and 4086 is too long.
        if (!safeRelative(clip.path)) continue;  // the copy refuses it
        // The player opens each clip by its full path.
        bool tooLong = show.size() + clip.path.size() >= PATH_MAX;
        Fd current(::dup(showFd.get()));
        // The limit follows the walk: it starts as the show folder's and changes with each
        // existing folder entered, as a disk mounted below may have another one.
        long nameMax = showNameMax;
        std::size_t start = 0;
        while (!tooLong) {
            const std::size_t slash = clip.path.find('/', start);
            const std::string part = clip.path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            // fpathconf() gives -1 when there is no limit or it fails, and then no length is
            // refused. Names count in bytes: 128 letters of two bytes each make 256, over a limit
            // of 255.
            if (nameMax > 0 && part.size() > static_cast<std::size_t>(nameMax)) tooLong = true;
            if (slash == std::string::npos || tooLong) break;
            // A folder still to make goes on the file system of the last folder that exists.
            if (current.ok()) {
                Fd next(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                struct stat st {};
                if (next.ok() && ::fstat(next.get(), &st) == 0) {
                    // Each folder is compared with the show folder, and only the first one found
                    // on another device is kept, as its path from the show folder down to that
                    // part.
                    if (st.st_dev != showStat.st_dev && placement.otherDisk.empty())
                        placement.otherDisk = clip.path.substr(0, slash);
                    nameMax = ::fpathconf(next.get(), _PC_NAME_MAX);
                }
                // After a folder that could not be opened, current is empty: the remaining parts
                // are no longer looked up but are still measured against the last known limit.
                current = std::move(next);
            }
            start = slash + 1;
        }
        if (tooLong) placement.nameTooLong.push_back(clip.path);
    }
    return placement;
}

Result copyAndSwitch(const std::string& stickFolder, const std::string& showFolder, const StickPlan& plan,
                     const Hooks& hooks)
{
    const std::string stick = withSlash(stickFolder), show = withSlash(showFolder);
    // An earlier staging folder has to go first, as the mkdirat() below fails on an existing one.
    // If it holds a committed journal, that switch is finished before this one begins.
    recoverStickStaging(show);
    Result result;
    Fd showFd = openFolder(show);
    Fd stickFd = openFolder(stick);
    struct stat stickStat {};
    if (!showFd.ok()) return Result{false, false, "cannot open the show folder: " + std::string(std::strerror(errno)), {}};
    if (!stickFd.ok() || ::fstat(stickFd.get(), &stickStat) != 0)
        return Result{false, false, "the USB stick could not be read", {}};
    if (::mkdirat(showFd.get(), kStagingName, 0700) != 0)
        return Result{false, false, "cannot write into the show folder: " + std::string(std::strerror(errno)), {}};
    Fd stagingFd(::openat(showFd.get(), kStagingName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    ::fsync(showFd.get());

    // The result keeps what it has gathered so far, including the clips left out. An empty error
    // tells the caller that there is no failure to report, as after a cancel. Messages made from
    // errno are built before this runs, so the removal cannot change them.
    auto fail = [&](const std::string& error) {
        removeStaging(show);
        result.error = error;
        return result;
    };
    auto cancelled = [&] { return hooks.cancel && hooks.cancel->load(); };
    // The opener takes a reference and not a pointer, so a run without a cancel flag needs a flag
    // that stays false.
    static const std::atomic<bool> never{false};

    std::vector<char> buffer(kChunk);
    std::uint64_t bytesDone = 0;
    for (std::size_t i = 0; i < plan.toCopy.size(); ++i) {
        const ClipFacts& clip = plan.toCopy[i];
        if (cancelled()) return fail("");
        if (!safeRelative(clip.path)) return fail("a name on the stick cannot be used: " + clip.path);
        std::string name, error;
        Fd folder = openParent(stickFd.get(), clip.path, false, name, error);
        Fd in(folder.ok() ? ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
        struct stat st {};
        if (!in.ok() || ::fstat(in.get(), &st) != 0)
            return fail("the USB stick could not be read (was it pulled out?)");
        // The plan was made from an earlier listing. A file that is no longer regular, lies on
        // another device or has another size is not the one planned for, and the whole copy stops.
        if (!S_ISREG(st.st_mode) || st.st_dev != stickStat.st_dev || static_cast<std::uint64_t>(st.st_size) != clip.size)
            return fail(clip.path + " changed on the stick during the copy");
        // The clip's index in the plan is its staged name, so clips of the same name from
        // different folders do not collide and no folders are needed in staging. The opener and
        // the journal find the file by the same index.
        const std::string staged = std::to_string(i);
        Fd out(::openat(stagingFd.get(), staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!out.ok()) return fail("cannot write into the show folder: " + std::string(std::strerror(errno)));
        ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        std::uint64_t copied = 0;
        for (;;) {
            // Asked before each read, so a cancel waits for one chunk of at most 128 KiB and not
            // for a whole clip.
            if (cancelled()) return fail("");
            const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return fail("the USB stick could not be read (was it pulled out?)");
            if (got == 0) break;
            if (!writeAll(out.get(), buffer.data(), static_cast<std::size_t>(got)))
                return fail(errno == ENOSPC || errno == EDQUOT ? "the disk of this PC is full"
                                                               : "writing failed: " + std::string(std::strerror(errno)));
            // `copied` is for this clip and is compared with its planned size; `bytesDone` runs on
            // over all clips for the progress.
            copied += static_cast<std::uint64_t>(got);
            bytesDone += static_cast<std::uint64_t>(got);
            if (hooks.progress) hooks.progress(i, bytesDone);
        }
        // The size was right at the start, but the file may have grown or shrunk while it was
        // read.
        if (copied != clip.size) return fail(clip.path + " changed on the stick during the copy");
        // The staged file gets the stick's time, and the later rename keeps it, so listClips()
        // reports the same seconds for both sides. The first entry is the access time, set to the
        // same value.
        const struct timespec times[2] = {st.st_mtim, st.st_mtim};
        ::futimens(out.get(), times);
        if (hooks.progress) hooks.progress(i + 1, bytesDone);
    }
    // Every staged clip and the staging folder on the disk, in one flush of the file system: one
    // journal commit instead of one per clip (a flush per file made the copy half as fast as cp).
    if (cancelled()) return fail("");
    if (::syncfs(stagingFd.get()) != 0 || ::fsync(stagingFd.get()) != 0)
        return fail("writing failed: " + std::string(std::strerror(errno)));
    // Asked after the flush, which can take long, so that the answer covers that time too.
    if (hooks.stickStillThere && !hooks.stickStillThere())
        return fail("the USB stick was pulled out before the copy had ended");

    // Each staged clip opened as the show will open it; those that do not are left out.
    std::vector<bool> opens(plan.toCopy.size(), true);
    // Counts the clips that would still be placed; it falls by one for each clip that does not
    // open.
    std::size_t opening = plan.toCopy.size();
    if (hooks.opener) {
        for (std::size_t i = 0; i < plan.toCopy.size(); ++i) {
            if (cancelled()) return fail("");
            const std::string why =
                hooks.opener->whyNotOpening(show + kStagingName + "/" + std::to_string(i), plan.toCopy[i].path,
                                            hooks.cancel ? *hooks.cancel : never);
            // Asked before `why` is read: an opener stopped by the cancel also returns a reason,
            // and the clip would otherwise be listed as one that does not open.
            if (cancelled()) return fail("");
            if (why.empty()) continue;
            opens[i] = false;
            --opening;
            result.leftOut.push_back(LeftOutClip{plan.toCopy[i].path, StickText::doesNotOpen(plan.toCopy[i].path, why)});
        }
        // With three clips to copy and none opening, the old set stays and the three reasons go
        // back in leftOut. A plan that copies nothing and only removes clips goes on.
        if (opening == 0 && !plan.toCopy.empty()) return fail("");
    }

    // The folders the new clips go into, and nothing in the way of a new clip.
    for (std::size_t i = 0; i < plan.toCopy.size(); ++i) {
        if (!opens[i]) continue;
        std::string name, error;
        Fd parent = openParent(showFd.get(), plan.toCopy[i].path, true, name, error);
        if (!parent.ok()) return fail(error);
        struct stat st {};
        // An old file at this place is no obstacle, as the rename replaces it. A folder cannot be
        // replaced by a file, and finding it here still leaves the old set whole.
        if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            return fail(plan.toCopy[i].path + " is in the way (a folder)");
    }

    // The steps: each clip that opens into its place; the old clips that are not in the new set go,
    // the old clip of a name whose new clip does not open too.
    std::string journal;
    auto token = [&journal](const std::string& text) {
        journal += text;
        journal += '\0';
    };
    // For clips 0 "a.avi" and 1 "b.avi", where only the first opens, and an old "c.avi" to remove,
    // the steps are: R 0 a.avi, D c.avi, D b.avi. Skipped clips leave gaps in the numbers, as
    // these must match the staged names.
    for (std::size_t i = 0; i < plan.toCopy.size(); ++i) {
        if (!opens[i]) continue;
        token("R");
        token(std::to_string(i));
        token(plan.toCopy[i].path);
    }
    for (const std::string& path : plan.toRemove) {
        token("D");
        token(path);
    }
    for (std::size_t i = 0; i < plan.toCopy.size(); ++i) {
        // There may be no old clip of this name; the step then finds nothing and passes without a
        // report.
        if (opens[i]) continue;
        token("D");
        token(plan.toCopy[i].path);
    }

    // The last moment to leave the old set: whoever asked for the copy may have gone meanwhile.
    if (cancelled() || (hooks.mayChange && !hooks.mayChange())) return fail("");
    // Set before the commit is tried, so a failure from here on also tells the caller to read the
    // folder again.
    result.changed = true;

    // The commit: the journal, complete and flushed, takes its name.
    {
        // The inner block closes the file before it is renamed. Its content is flushed first, so
        // the final name cannot appear on the disk with a journal that is still incomplete.
        Fd out(::openat(stagingFd.get(), kJournalNew, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!out.ok() || !writeAll(out.get(), journal.data(), journal.size()) || ::fsync(out.get()) != 0)
            return fail("writing failed: " + std::string(std::strerror(errno)));
    }
    if (::renameat(stagingFd.get(), kJournalNew, stagingFd.get(), kJournal) != 0 || ::fsync(stagingFd.get()) != 0)
        return fail("writing failed: " + std::string(std::strerror(errno)));

    // The same function serves recovery, so an interruption at any step is continued by the same
    // rules. A clip that could not be placed is reported and does not undo the switch.
    for (LeftOutClip& failed : rollForward(show, showFd.get(), stagingFd.get(), journal)) {
        failed.why = StickText::notPlaced(failed.path, failed.why);
        result.leftOut.push_back(std::move(failed));
    }
    result.switched = true;
    return result;
}

std::string recoverStickStaging(const std::string& showFolder)
{
    const std::string show = withSlash(showFolder);
    Fd showFd = openFolder(show);
    if (!showFd.ok()) return "";
    Fd stagingFd(::openat(showFd.get(), kStagingName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The open fails both when there is nothing and when a file or link has the name. The lookup
    // below tells them apart, and whatever stands there is removed, a link itself and not its
    // target.
    if (!stagingFd.ok()) {
        struct stat st {};
        if (::fstatat(showFd.get(), kStagingName, &st, AT_SYMLINK_NOFOLLOW) != 0) return "";
        removeStaging(show);
        return "removed " + show + kStagingName + ", which was in the way";
    }
    std::string journal;
    if (readFile(stagingFd.get(), kJournal, journal)) {
        std::string text = "finished switching " + show + " to the clips of a USB stick (the last run was interrupted)";
        // rollForward() also removes the staging folder, so this branch has no removal of its own.
        for (const LeftOutClip& failed : rollForward(show, showFd.get(), stagingFd.get(), journal))
            text += "; " + StickText::notPlaced(failed.path, failed.why);
        return text;
    }
    // Without a journal under its final name no clip of the show was touched, so dropping the
    // staged files leaves the old set as it was.
    removeStaging(show);
    return "removed the leftovers of an interrupted copy from a USB stick in " + show;
}

}  // namespace StickCopy
