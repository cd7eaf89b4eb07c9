// SPDX-License-Identifier: GPL-2.0-or-later
// Test fixtures shared by the suites: temporary folders and clips made with ffmpeg.
#include "support/TestMedia.h"

#include "support/ChildProcess.h"

#include <QDir>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

// Provides scratch folders, plain files and clips that ffmpeg synthesises from its own generated
// sources, so no sample media is needed. Failures while making them are thrown as
// std::runtime_error, while cleanup ignores its errors. The folder's destructor body runs before
// its QTemporaryDir member is destroyed, which is why permissions can be repaired there ahead of
// the removal.
TempDir::TempDir() : dir_(QDir::tempPath() + QStringLiteral("/lumiloop-test-XXXXXX"))
{
    if (!dir_.isValid()) throw std::runtime_error("cannot make a temporary folder: " + dir_.errorString().toStdString());
    path_ = dir_.path().toStdString();
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Give back permissions a test may have taken away, so QTemporaryDir can remove the tree.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // A folder gets its permissions back before the iterator steps into it, so its contents
        // can be visited next. Links are left out because fs::permissions follows them and could
        // change a folder outside this tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    // The iterator yields only what lies below path_, so the top folder needs its own call.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
}

namespace {

std::string extensionOf(const std::string& path)
{
    return fs::path(path).extension().string();
}

}  // namespace

void makeClip(const ClipRecipe& recipe)
{
    if (!recipe.video && !recipe.audio) throw std::runtime_error("a clip needs a picture or sound: " + recipe.path);
    const std::string size = std::to_string(recipe.width) + "x" + std::to_string(recipe.height);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    if (recipe.video) {
        // The default recipe gives "color=c=red:s=320x240:r=25:d=1.000000"; std::to_string writes
        // six decimals.
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "color=c=" + recipe.colour + ":s=" + size + ":r=" + std::to_string(recipe.fps) +
                                     ":d=" + std::to_string(recipe.seconds)});
    }
    if (recipe.audio) {
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(recipe.seconds)});
    }
    // The match is case-sensitive: ".AVI" takes none of the branches below and leaves the choice
    // to ffmpeg.
    const std::string ext = extensionOf(recipe.path);
    if (ext == ".avi") {
        if (recipe.video) args.insert(args.end(), {"-c:v", "mpeg4", "-q:v", "3", "-pix_fmt", "yuv420p"});
        if (recipe.audio) args.insert(args.end(), {"-c:a", "mp3", "-b:a", "64k"});
        args.insert(args.end(), {"-f", "avi"});
    } else if (ext == ".mpg") {
        if (recipe.video) args.insert(args.end(), {"-c:v", "mpeg1video", "-q:v", "3", "-pix_fmt", "yuv420p"});
        if (recipe.audio) args.insert(args.end(), {"-c:a", "mp2", "-b:a", "64k"});
        args.insert(args.end(), {"-f", "mpeg"});
    } else if (ext == ".wmv") {
        if (recipe.video) args.insert(args.end(), {"-c:v", "wmv2", "-q:v", "3", "-pix_fmt", "yuv420p"});
        if (recipe.audio) args.insert(args.end(), {"-c:a", "wmav2", "-b:a", "64k"});
        args.insert(args.end(), {"-f", "asf"});
    }
    // ffmpeg applies output options to the file named after them, so the path goes last.
    args.push_back(recipe.path);
    // This also catches 127 for an ffmpeg that could not be run and -1 for one killed after two
    // minutes.
    if (runCommand(args, "", 120s) != 0) throw std::runtime_error("ffmpeg could not make " + recipe.path);
}

void writeFile(const std::string& path, const std::string& content)
{
    // Existing content is replaced. Parent folders are not created; without them the open fails
    // and the check below throws.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}
