// SPDX-License-Identifier: GPL-2.0-or-later
// Open latency and playback CPU of the libmpv media device, on a full-screen-sized panel.
#include "media/mpv/MpvMediaDevice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Has ffmpeg make small and panel-sized clips, then drives one MpvMediaDevice through three
// measurements: plain opens, opens with the next clip announced, and the CPU use of playback. The
// device draws into a plain QWidget, and between steps main spins a nested event loop, so timers
// and painting go on while a clip plays. Each round sets the file name, opens, sets the rectangle,
// plays and closes, and in the two latency rounds the clock covers the open call alone. Later
// rounds reuse the same device, so the cost of creating the core falls on the very first open.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

struct Clip {
    const char* name;
    const char* videoCodec;
    const char* audioCodec;
    const char* container;
};

// The three formats the player looks for, with sound, as a signage folder holds them.
constexpr Clip kClips[] = {
    {"mpeg4-mp3.avi", "mpeg4", "mp3", "avi"},
    {"mpeg1-mp2.mpg", "mpeg1video", "mp2", "mpeg"},
    {"wmv2-wma.wmv", "wmv2", "wmav2", "asf"},
};

// A moving test pattern with a tone, so decoding costs what real footage roughly costs.
bool makeClip(const QString& path, const Clip& clip, int width, int height, int seconds)
{
    // The size goes into both ffmpeg's source filter and the file's real dimensions: 320 and 240
    // give "320x240" and the source "testsrc2=s=320x240:r=25:d=2".
    const QString size = QString("%1x%2").arg(width).arg(height);
    // The arguments go to the process as a list without a shell, so a path with spaces needs no
    // quoting. The container is named with -f, so the file's extension does not choose it.
    const QStringList args = {"-nostdin",
                              "-hide_banner",
                              "-loglevel",
                              "error",
                              "-y",
                              "-f",
                              "lavfi",
                              "-i",
                              QString("testsrc2=s=%1:r=25:d=%2").arg(size).arg(seconds),
                              "-f",
                              "lavfi",
                              "-i",
                              QString("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
                              "-c:v",
                              clip.videoCodec,
                              "-q:v",
                              "4",
                              "-pix_fmt",
                              "yuv420p",
                              "-c:a",
                              clip.audioCodec,
                              "-b:a",
                              "128k",
                              "-f",
                              clip.container,
                              path};
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", args);
    // Five minutes at most. The wait also returns false when ffmpeg cannot be started, and the
    // exit status is tested before the code because the code means nothing after a crash.
    return ffmpeg.waitForFinished(300000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// Waits about `ms` milliseconds while events are still delivered. A plain sleep would stop the
// painting and the timers that the measurements depend on.
void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// User plus system time of all threads of this process, so decoding threads count and a difference
// over a second can exceed one second. The ffmpeg children are not in it, as RUSAGE_SELF leaves
// them out.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Resident memory of the process now, in MiB.
double residentMiB()
{
    // The second number of statm is the resident size in pages: 25,600 pages of 4,096 bytes give
    // 100 MiB. When the file cannot be opened or parsed, the result is 0.
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Sorts its own copy, so the caller's values keep their order. Needs at least one value: 20 values
// average the sorted indexes 9 and 10, 21 values take index 10.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Counts the frames the picture widget paints.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        // False lets the event go on to the widget, so counting does not suppress the painting.
        return false;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Must come after QApplication, which on Unix sets the locale from the environment, and before
    // the device: libmpv refuses to create a core unless LC_NUMERIC is "C".
    std::setlocale(LC_NUMERIC, "C");
    // At least two, because the first open is reported apart and the median and maximum need one
    // more value. Text that is not a number reads as 0 and so becomes 2.
    const int opens = argc > 1 ? std::max(2, std::atoi(argv[1])) : 21;
    const int playSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    // The folder and the clips in it are removed when this object goes out of scope, on the error
    // returns too.
    QTemporaryDir folder(QDir::tempPath() + "/lumiloop-open-bench-XXXXXX");
    if (!folder.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 2;
    }
    std::vector<std::string> small;
    std::vector<std::pair<std::string, std::string>> large;  // name, path
    for (const Clip& clip : kClips) {
        const QString smallPath = folder.filePath(QString("small-") + clip.name);
        const QString largePath = folder.filePath(QString("720p-") + clip.name);
        // The large clips get two seconds to spare: with 10 s to measure they last 12 s, and the
        // half second before the measurement plus the 10 s end before the clip does.
        if (!makeClip(smallPath, clip, 320, 240, 2) || !makeClip(largePath, clip, kWidth, kHeight, playSeconds + 2)) {
            std::fprintf(stderr, "ffmpeg could not make the clips\n");
            return 2;
        }
        small.push_back(smallPath.toStdString());
        large.emplace_back(clip.name, largePath.toStdString());
    }

    QWidget display;
    display.setWindowFlags(Qt::FramelessWindowHint);
    display.setStyleSheet("background: black");
    display.setGeometry(0, 0, kWidth, kHeight);
    display.show();
    // Gives the window system time to show the window before its size is read for the rectangle.
    runEventLoop(200);
    const TRect rect{0, 0, display.width(), display.height()};

    auto device = std::make_unique<MpvMediaDevice>();
    device->setDisplay(&display);

    // Open latency: what the playback cycle waits between two clips, alternating formats.
    std::vector<double> openMs;
    double firstMs = 0;
    double residentAfterFirst = 0;
    for (int i = 0; i < opens; ++i) {
        // The index wraps around the three formats, so each open follows a clip of another format.
        device->setFileName(small[i % small.size()]);
        QElapsedTimer clock;
        clock.start();
        device->open();
        const double ms = clock.nsecsElapsed() / 1e6;
        if (i == 0)
            firstMs = ms;  // also creates the libmpv core
        else
            openMs.push_back(ms);
        device->setDisplayRect(rect);
        device->play();
        // A short stretch of playback, so that the close ends a running clip.
        runEventLoop(150);
        device->close();
        // The base for the figure after the last clip: growth between the two shows what repeated
        // opens keep.
        if (i == 0) residentAfterFirst = residentMiB();
    }
    std::printf("open latency, %zu opens of 320x240 clips (.avi/.mpg/.wmv with sound) after the first:\n",
                openMs.size());
    std::printf("  median %.1f ms, max %.1f ms; first open (creates the core) %.1f ms\n", median(openMs),
                *std::max_element(openMs.begin(), openMs.end()), firstMs);
    std::printf("  resident memory %.1f MiB after the first clip, %.1f MiB after the last\n", residentAfterFirst,
                residentMiB());

    // The same opens as the show makes them: the first clip announced before its open (as while
    // the window comes up), then each clip announcing the next one and playing 1.2 s of its 2 s.
    std::vector<double> preparedMs;
    // Stands for the announcement that later rounds get from the clip before them; the first round
    // has none.
    device->setNextFileName(small[0]);
    for (int i = 0; i < opens; ++i) {
        device->setFileName(small[i % small.size()]);
        QElapsedTimer clock;
        clock.start();
        device->open();
        preparedMs.push_back(clock.nsecsElapsed() / 1e6);
        device->setDisplayRect(rect);
        device->play();
        // Announces just what the next round opens: round 0 names clip 1, and round 2 wraps around
        // to clip 0. The 1.2 s of playback that follow are the time the device has to prepare it.
        device->setNextFileName(small[(i + 1) % small.size()]);
        runEventLoop(1200);
        device->close();
    }
    std::printf("open latency with the next clip announced, %zu opens:\n", preparedMs.size());
    std::printf("  median %.1f ms, max %.1f ms; resident memory %.1f MiB after the last\n", median(preparedMs),
                *std::max_element(preparedMs.begin(), preparedMs.end()), residentMiB());

    // Playback CPU of the whole process while a 720p clip plays on a 1280x720 panel, polled
    // every 100 ms as the playback cycle does.
    std::printf("playback CPU, %d s of a 1280x720 25 fps clip with sound on a 1280x720 panel (100%% = one core):\n",
                playSeconds);
    PaintCounter counter;
    for (const auto& [name, path] : large) {
        device->setFileName(path);
        device->open();
        device->setDisplayRect(rect);
        // Looked up after the open and for each clip, in case the picture widget is a new one.
        // Installing the same filter on the same widget again does not count a paint twice, since
        // Qt keeps it once.
        if (QWidget* picture = display.findChild<QWidget*>()) picture->installEventFilter(&counter);
        device->play();
        runEventLoop(500);  // past the start

        // Drops the paints of the first half second, so the rate covers the same stretch as the
        // CPU time.
        counter.paints = 0;
        QTimer tick;
        tick.callOnTimeout([&] {
            const std::int32_t p = device->position();
            const std::int32_t l = device->length();
            (void)p;
            (void)l;
        });
        tick.start(100);
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = cpuSeconds();
        runEventLoop(playSeconds * 1000);
        const double cpu = cpuSeconds() - cpuBefore;
        // The rates divide by the time measured, since the event loop may return a little late. 3
        // s of CPU over 10 s of wall time print as 30 %.
        const double wall = clock.nsecsElapsed() / 1e9;
        tick.stop();
        std::printf("  %-14s %5.1f %% CPU, %4.1f frames painted per second\n", name.c_str(), 100.0 * cpu / wall,
                    counter.paints / wall);
        device->close();
    }
    // Ends the device while the display widget it draws into still exists.
    device.reset();
    return 0;
}
