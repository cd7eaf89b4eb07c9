// SPDX-License-Identifier: GPL-2.0-or-later
// Times ScanVideoFiles against find(1) on a generated tree of 20,000 files in 2,000 folders.
#include "fsapi.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// Builds a tree of empty files, checks that ScanVideoFiles and find see the same number of clips
// in it, then times the two in turn and compares their medians. The BenchTree object owns the
// files on disk and counts what it creates, and those counts give the expected result. The check
// run comes before the timed ones, so a difference in counts ends the program with no times
// printed. The exit code is 0 when the target is met, 1 when it is missed and 2 on an error.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int TopFolders = 20;
constexpr int SubfoldersEach = 99;  // 20 + 20 * 99 = 2,000 folders below the root
constexpr int DefaultRuns = 21;
// The scan's median may be at most this many times find's: 30 ms against 20 ms still meets it.
constexpr double TargetRatio = 1.5;

// Ten files per folder, two of them clips; the rest are near misses the filter must reject.
const char* const FileNames[] = {"clip-%d.avi",  "Promo-%d.WMV",    "photo-%d.jpg", "notes-%d.txt", "clip-%d.mp4",
                                 "clip-%d.mpeg", "clip-%d.avi.txt", "logo-%d.png",  "README-%d",    "song-%d.mp3"};
// Has to agree with FileNames, where "clip-%d.avi" and "Promo-%d.WMV" are the two that match. The
// expected count rests on it: 2,000 folders give 4,000 clips.
constexpr int ClipsPerFolder = 2;

// The generated tree, removed with everything in it when the benchmark ends.
class BenchTree {
public:
    BenchTree()
    {
        // A writable array, because mkdtemp puts the chosen name in place of the X's.
        char pattern[] = "/tmp/lumiloop-scan-bench-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        path_ = root_ + "/tree";
        // Beside the tree and not inside it, so that it adds nothing to the search or the folder
        // count.
        emptyFolder_ = root_ + "/empty";
        fs::create_directory(path_);
        fs::create_directory(emptyFolder_);
    }
    ~BenchTree()
    {
        // The overload with an error code reports a failed removal there and does not throw for
        // it, as an exception must not leave a destructor.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // A copy would remove the same folder a second time, while the other object still used it.
    BenchTree(const BenchTree&) = delete;
    BenchTree& operator=(const BenchTree&) = delete;

    // The tree to search, and an empty folder beside it that measures find's start-up alone.
    const std::string& path() const { return path_; }
    const std::string& emptyFolder() const { return emptyFolder_; }

    // Meant to be called once, on the empty tree. Each top folder is made before its subfolders,
    // since create_directory makes one level only. The serial number runs on through all folders,
    // so the numbers in the file names do not repeat.
    void fill()
    {
        int serial = 0;
        for (int top = 0; top < TopFolders; ++top) {
            const std::string topFolder = path_ + "/Show " + std::to_string(top);
            addFolder(topFolder, serial);
            for (int sub = 0; sub < SubfoldersEach; ++sub)
                addFolder(topFolder + "/part-" + std::to_string(sub), serial);
        }
    }

    int folders() const { return folders_; }
    int files() const { return files_; }
    int clips() const { return folders_ * ClipsPerFolder; }

private:
    void addFolder(const std::string& folder, int& serial)
    {
        fs::create_directory(folder);
        ++folders_;
        for (const char* pattern : FileNames) {
            char name[64];
            // Each pattern takes exactly one %d. The first folder gets clip-0.avi, Promo-1.WMV and
            // so on up to song-9.mp3, and the next one starts at 10.
            std::snprintf(name, sizeof name, pattern, serial++);
            const std::string file = folder + "/" + name;
            // The files stay empty: both searches go by name and type, so content would only make
            // the tree slower to build.
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) throw std::runtime_error("cannot create " + file);
            ::close(fd);
            ++files_;
        }
    }

    std::string root_;
    std::string path_;
    std::string emptyFolder_;
    int folders_ = 0;
    int files_ = 0;
};

// Runs find with its output on outputFd and returns its wall time in milliseconds.
double runFind(const std::string& tree, int outputFd)
{
    // The parentheses group the name tests, so that -type f applies to all three; without them it
    // would bind to the first alone. They need no escaping as no shell is involved. -iname ignores
    // case, which the .WMV files need.
    std::vector<std::string> args = {"find", tree,     "-type", "f",  "(",      "-iname", "*.avi",
                                     "-o",   "-iname", "*.wmv", "-o", "-iname", "*.mpg",  ")"};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must stay unchanged until the process is
    // started.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on standard output does not inherit close-on-exec, so a descriptor opened with
    // O_CLOEXEC still reaches find.
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);

    // The time includes starting the process and waiting for its end, which is why main also
    // measures find on an empty folder.
    const auto start = Clock::now();
    pid_t pid = 0;
    // Returns the error number itself and does not set errno; 0 means the process was started.
    const int spawned = posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start find");
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("find failed");
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// How many paths find prints, to check that both searches see the same clips.
std::size_t countFindResults(const std::string& tree)
{
    FILE* output = std::tmpfile();
    if (!output) throw std::runtime_error("tmpfile failed");
    runFind(tree, fileno(output));
    // The child wrote through the same open file, so the shared offset stands at the end and has
    // to go back before reading.
    std::rewind(output);
    std::size_t lines = 0;
    // One newline per path, which holds because the generated names contain none.
    for (int c; (c = std::fgetc(output)) != EOF;) lines += c == '\n';
    std::fclose(output);
    return lines;
}

// Starts with an empty list on each call, so the time includes growing it, and `found` is the
// count of this run alone.
double timeScan(const std::string& tree, std::size_t& found)
{
    std::vector<std::string> list;
    const auto start = Clock::now();
    ScanVideoFiles(tree, list);
    const auto end = Clock::now();
    found = list.size();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Needs at least one value, which main ensures by running at least once. Four values average the
// sorted indexes 1 and 2.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : DefaultRuns;
    try {
        // Inside the try block, so the tree is removed on the early return and also when an
        // exception is caught below.
        BenchTree tree;
        tree.fill();
        std::printf("tree: %s, %d files in %d folders, %d clips\n", tree.path().c_str(), tree.files(), tree.folders(),
                    tree.clips());

        std::size_t found = 0;
        timeScan(tree.path(), found);  // warms the cache
        const std::size_t findFound = countFindResults(tree.path());
        // Both counts have to equal the 4,000 clips of the tree; times of searches that find
        // different things could not be compared.
        if (found != static_cast<std::size_t>(tree.clips()) || findFound != found) {
            std::fprintf(stderr, "clip counts differ: ScanVideoFiles %zu, find %zu, expected %d\n", found, findFound,
                         tree.clips());
            return 2;
        }

        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devNull < 0) throw std::runtime_error("cannot open /dev/null");
        // Interleaved, so that both see the same state of the machine.
        std::vector<double> scanMs, findMs, startupMs;
        for (int i = 0; i < runs; ++i) {
            scanMs.push_back(timeScan(tree.path(), found));
            findMs.push_back(runFind(tree.path(), devNull));
            // Subtracted from nothing: it is printed only to show how much of find's time is
            // start-up.
            startupMs.push_back(runFind(tree.emptyFolder(), devNull));
        }
        ::close(devNull);

        const double scan = median(scanMs);
        const double find = median(findMs);
        const double ratio = scan / find;
        std::printf("runs: %d, warm cache, medians\n", runs);
        std::printf("ScanVideoFiles: %8.2f ms\n", scan);
        std::printf("find:           %8.2f ms (of which about %.2f ms starting the process)\n", find,
                    median(startupMs));
        std::printf("ratio:          %8.2f (target at most %.1f): %s\n", ratio, TargetRatio,
                    ratio <= TargetRatio ? "met" : "MISSED");
        return ratio <= TargetRatio ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scan_bench: %s\n", e.what());
        return 2;
    }
}
