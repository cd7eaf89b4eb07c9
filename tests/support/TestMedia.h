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

// Runs a program (looked up in PATH) to its end: the one way the tests run a program and wait
// for it. Its exit code, -1 when it could not run or was killed; its standard output into
// `output` when given (else it goes where the test's own goes).
int runProgram(const std::vector<std::string>& args, std::string* output = nullptr);

// Writes text to a file, creating it.
void writeFile(const std::string& path, const std::string& content);
