// SPDX-License-Identifier: GPL-2.0-or-later
// Test fixtures shared by the suites: temporary folders and clips made with ffmpeg.
#pragma once

#include <QTemporaryDir>

#include <string>
#include <vector>

// A fresh folder under the system's temp folder (a QTemporaryDir), removed with everything in
// it, folders a test took the permissions away from included.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Path without a trailing "/".
    const std::string& path() const { return path_; }

private:
    QTemporaryDir dir_;
    std::string path_;
};

struct ClipRecipe {
    std::string path;            // the extension picks the format: .avi, .mpg or .wmv
    std::string colour = "red";  // any ffmpeg colour name or 0xRRGGBB
    int width = 320;
    int height = 240;
    double seconds = 1.0;
    int fps = 25;
    bool audio = false;  // adds a sine tone
    bool video = true;   // false (with audio) makes a file with sound only
};

// Writes a solid-colour clip with ffmpeg. .avi is MPEG-4 part 2 (MP3 sound) in AVI, .mpg MPEG-1
// (MP2 sound) in MPEG-PS, .wmv WMV2 (WMA2 sound) in ASF, anything else what ffmpeg picks.
// Throws std::runtime_error on failure.
void makeClip(const ClipRecipe& recipe);

// Writes text to a file, creating it.
void writeFile(const std::string& path, const std::string& content);
