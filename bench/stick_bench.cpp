// SPDX-License-Identifier: GPL-2.0-or-later
// The stick copy's throughput: plans and runs the copy of FROM (a stick's "lumiloop" folder) into
// TO (a show folder) exactly as the player does, with fsync of each file and the switch, and
// prints the bytes and seconds. See bench/README.md and bench/stick_bench.sh.
// `stick_bench --open FOLDER` times the check that opens each clip before a switch (libavformat
// reading its header), over every clip of FOLDER.
#include "stick/LavfClipOpener.h"
#include "stick/StickCopy.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

int timeOpens(const std::string& folder)
{
    std::vector<ClipFacts> clips;
    if (!StickCopy::listClips(folder, clips)) return 66;
    LavfClipOpener opener;
    const std::atomic<bool> cancel{false};
    double slowest = 0, total = 0;
    std::size_t failed = 0;
    for (const ClipFacts& clip : clips) {
        const auto start = std::chrono::steady_clock::now();
        const std::string why = opener.whyNotOpening(folder + "/" + clip.path, clip.path, cancel);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        total += ms;
        slowest = std::max(slowest, ms);
        if (!why.empty()) ++failed;
    }
    std::printf("%zu clips opened (%zu did not open), %.1f ms in all, %.2f ms each on average, slowest %.2f ms\n",
                clips.size(), failed, total, clips.empty() ? 0.0 : total / clips.size(), slowest);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--open") return timeOpens(argv[2]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: stick_bench FROM TO | stick_bench --open FOLDER\n");
        return 64;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<ClipFacts> stick, show;
    if (!StickCopy::listClips(argv[1], stick)) return 66;
    StickCopy::listClips(argv[2], show);
    std::uint64_t freeBytes = 0, block = 0;
    StickCopy::freeSpace(argv[2], freeBytes, block);
    const StickPlan plan = planStickUpdate(stick, show, freeBytes, block);
    if (plan.verdict != StickPlan::Verdict::Copy) {
        std::fprintf(stderr, "stick_bench: nothing to copy (verdict %d)\n", static_cast<int>(plan.verdict));
        return 1;
    }
    const StickCopy::Result result = StickCopy::copyAndSwitch(argv[1], argv[2], plan, {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.switched) {
        std::fprintf(stderr, "stick_bench: %s\n", result.error.c_str());
        return 1;
    }
    std::printf("%zu clips, %llu bytes, %.3f s, %.1f MB/s\n", plan.toCopy.size(),
                static_cast<unsigned long long>(plan.bytesToCopy), seconds, plan.bytesToCopy / seconds / 1e6);
    return 0;
}
