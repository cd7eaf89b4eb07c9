// SPDX-License-Identifier: GPL-2.0-or-later
// The libmpv media device against real clips made with ffmpeg, on the test display.
#include "Unit1.h"
#include "fakes/FakePlatform.h"
#include "media/mpv/MpvMediaDevice.h"
#include "fakes/RecordingSink.h"
#include "support/ChildProcess.h"
#include "support/TestMedia.h"
#include "support/CaseName.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int kTick = 100;  // the playback cycle polls every 100 ms
// The one generous limit for a picture to come up: the machine may be loaded.
constexpr int kPictureLimitMs = 10'000;
// The one generous limit for a playing clip to end; how soon it ends after its length is a
// figure for the benchmarks, while the checks here hold that it does not end early.
constexpr int kEndLimitMs = 30'000;

// A black panel of 16:9, as the main window's video surface.
std::unique_ptr<QWidget> makeDisplay(int width = 320, int height = 180)
{
    auto display = std::make_unique<QWidget>();
    display->setAutoFillBackground(true);
    QPalette palette = display->palette();
    palette.setColor(QPalette::Window, Qt::black);
    display->setPalette(palette);
    display->resize(width, height);
    display->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(display.get()));
    return display;
}

TRect fullRect(const QWidget& display)
{
    return TRect{0, 0, display.width(), display.height()};
}

// Polls like the playback cycle until the reading says the clip has ended. Returns the wall time it took,
// or -1 when the clip did not end within the limit.
qint64 playUntilEnd(MediaDevice& device, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < limitMs) {
        QTest::qWait(kTick);
        if (device.progress().ended()) return clock.elapsed();
    }
    return -1;
}

struct Rgb {
    int r, g, b;
};

Rgb pixelAt(const QImage& image, int x, int y)
{
    const QRgb pixel = image.pixel(x, y);
    return {qRed(pixel), qGreen(pixel), qBlue(pixel)};
}

bool isColour(Rgb pixel, Rgb expected, int tolerance = 60)
{
    return std::abs(pixel.r - expected.r) <= tolerance && std::abs(pixel.g - expected.g) <= tolerance &&
           std::abs(pixel.b - expected.b) <= tolerance;
}

bool isBlack(Rgb pixel)
{
    return pixel.r < 30 && pixel.g < 30 && pixel.b < 30;
}

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kGreen{0, 255, 0};

// The four corners (two pixels in) and the centre: together they show the picture covers
// the whole panel.
std::vector<QPoint> samplePoints(const QImage& image)
{
    const int right = image.width() - 3;
    const int bottom = image.height() - 3;
    return {{2, 2}, {right, 2}, {2, bottom}, {right, bottom}, {image.width() / 2, image.height() / 2}};
}

// Whether every sample point of the picture satisfies the predicate; names the first that does not.
template <typename Predicate>
::testing::AssertionResult everySample(const QImage& image, Predicate ok)
{
    for (const QPoint& point : samplePoints(image)) {
        const Rgb pixel = pixelAt(image, point.x(), point.y());
        if (!ok(pixel))
            return ::testing::AssertionFailure() << "pixel (" << point.x() << "," << point.y() << ") is " << pixel.r
                                                 << "," << pixel.g << "," << pixel.b;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult coversWith(const QImage& image, Rgb expected)
{
    return everySample(image, [&](const Rgb& pixel) { return isColour(pixel, expected); });
}

::testing::AssertionResult allBlack(const QImage& image)
{
    return everySample(image, [](const Rgb& pixel) { return isBlack(pixel); });
}

::testing::AssertionResult noBlack(const QImage& image)
{
    return everySample(image, [](const Rgb& pixel) { return !isBlack(pixel); });
}

// ffmpeg with these arguments, through the tests' one way to run a program.
int runFfmpeg(const QStringList& args)
{
    std::vector<std::string> command = {"ffmpeg"};
    for (const QString& arg : args) command.push_back(arg.toStdString());
    return runCommand(command, "", 120s);
}

QImage grab(QWidget& display)
{
    return display.grab().toImage();
}

// What the throw says: libmpv's text and the file's name.
std::string openError(MediaDevice& device, const std::string& path)
{
    device.setFileName(path);
    try {
        device.open();
    } catch (const MediaError& error) {
        return error.what();
    }
    return "(opened)";
}

class MpvDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        display = makeDisplay();
        device = std::make_unique<MpvMediaDevice>();
        device->setDisplay(display.get());
    }

    // Makes the clip in the test's folder; recipe.path is its name there.
    std::string clip(ClipRecipe recipe)
    {
        recipe.path = dir.path() + "/" + recipe.path;
        makeClip(recipe);
        return recipe.path;
    }

    // The playback cycle's steps for one entry.
    void start(const std::string& path)
    {
        device->setFileName(path);
        device->open();
        device->setDisplayRect(fullRect(*display));
        device->play();
    }

    TempDir dir;
    std::unique_ptr<QWidget> display;
    std::unique_ptr<MpvMediaDevice> device;
};

// --- Formats: open, length, position and the end rule -------------------------------------

struct FormatCase {
    const char* name;
    bool video;
    bool audio;
    // How far the length libmpv reports may be from the clip's 1.2 s. MPEG-PS carries no
    // duration, so it is estimated from time stamps and comes out a few frames short; ASF
    // counts its preroll.
    int lengthBelow = 80;
    int lengthAbove = 80;
};

class MpvDeviceFormatTest : public MpvDeviceTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(MpvDeviceFormatTest, OpensReportsLengthAndEndsAtItsRealEnd)
{
    const FormatCase& c = GetParam();
    const std::string path = clip({.path = c.name, .seconds = 1.2, .audio = c.audio, .video = c.video});

    device->setFileName(path);
    device->open();
    // Paused at the start after open.
    EXPECT_LE(device->position(), 100);
    const std::int32_t length = device->length();
    EXPECT_GE(length, 1200 - c.lengthBelow);
    EXPECT_LE(length, 1200 + c.lengthAbove);
    device->setDisplayRect(fullRect(*display));
    device->play();

    const qint64 took = playUntilEnd(*device, kEndLimitMs);
    ASSERT_GE(took, 0) << "the end rule never fired";
    // Played to its real end at its own speed, with or without a sound device: not cut
    // short (a loaded machine can only make it later), and not stalled (it ended at all).
    EXPECT_GE(took, 1150);
    // Once ended it stays ended.
    QTest::qWait(2 * kTick);
    EXPECT_TRUE(device->progress().ended());
    device->close();
}

INSTANTIATE_TEST_SUITE_P(
    Clips, MpvDeviceFormatTest,
    ::testing::Values(FormatCase{"mpeg4.avi", true, false}, FormatCase{"mpeg4-mp3.avi", true, true},
                      FormatCase{"mpeg1.mpg", true, false, 200}, FormatCase{"mpeg1-mp2.mpg", true, true, 200},
                      FormatCase{"wmv2.wmv", true, false}, FormatCase{"wmv2-wma.wmv", true, true, 80, 120},
                      FormatCase{"sound-only.avi", false, true}, FormatCase{"sound-only.wmv", false, true, 80, 120}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '.' || ch == '-') ch = '_';
        return name;
    });

// Right after the next open, position and length are the new clip's, not what the previous
// one reported at its end; the same clip opened again starts over; open also replaces a clip
// that is still playing.
TEST_F(MpvDeviceTest, ValuesBelongToTheClipJustOpened)
{
    const std::string shortClip = clip({.path = "short.avi", .seconds = 0.6});
    const std::string longClip = clip({.path = "long.wmv", .seconds = 2.0});

    const auto expectFreshStart = [&](const std::string& path) {
        const std::int32_t p = device->position();
        const std::int32_t l = device->length();
        EXPECT_LE(p, 100);
        EXPECT_NEAR(l, path == longClip ? 2000 : 600, 80);
        EXPECT_FALSE(device->progress().ended()) << "the end rule fired at once";
    };
    for (const std::string& path : {shortClip, longClip, shortClip, shortClip}) {
        SCOPED_TRACE(path);
        start(path);
        expectFreshStart(path);
        ASSERT_GE(playUntilEnd(*device, kEndLimitMs), 0);
        device->close();
    }

    start(longClip);
    QTest::qWait(500);
    ASSERT_GT(device->position(), 200);
    start(shortClip);  // no close before
    expectFreshStart(shortClip);
    EXPECT_GE(playUntilEnd(*device, kEndLimitMs), 400);
}

// --- Failures --------------------------------------------------------------------------

struct BadFileCase {
    const char* name;
    const char* content;  // nullptr: the file does not exist
    const char* libraryText;
};

class MpvDeviceBadFileTest : public MpvDeviceTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(MpvDeviceBadFileTest, OpenThrowsLibraryTextAndFileName)
{
    const BadFileCase& c = GetParam();
    const std::string path = dir.path() + "/" + c.name;
    if (c.content) writeFile(path, c.content);

    const std::string message = openError(*device, path);
    EXPECT_NE(message.find(c.libraryText), std::string::npos) << message;
    EXPECT_NE(message.find(path), std::string::npos) << message;

    // Nothing is open afterwards, and the device still plays the next good clip.
    EXPECT_EQ(device->position(), 0);
    EXPECT_THROW(device->length(), MediaError);
    start(clip({.path = "good.avi", .seconds = 0.5}));
    EXPECT_NEAR(device->length(), 500, 80);
}

INSTANTIATE_TEST_SUITE_P(Files, MpvDeviceBadFileTest,
                         ::testing::Values(BadFileCase{"missing.avi", nullptr, "loading failed"},
                                           BadFileCase{"empty.wmv", "", "unrecognized file format"},
                                           BadFileCase{"notes.avi", "These are not the clips you are looking for.\n",
                                                       "unrecognized file format"}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             return name.substr(0, name.find('.'));
                         });

// An open that does not finish within its bound (a dying disk) gives up and says so, and the
// show can go on with the next clip. A bound of 1 ms is shorter than any real load.
TEST_F(MpvDeviceTest, OpenGivesUpAtItsBound)
{
    const std::string path = clip({.path = "slow.avi", .seconds = 0.5});
    device = std::make_unique<MpvMediaDevice>(std::chrono::milliseconds(1));
    device->setDisplay(display.get());
    const std::string message = openError(*device, path);
    EXPECT_NE(message.find("timed out"), std::string::npos) << message;
    EXPECT_NE(message.find(path), std::string::npos) << message;

    device = std::make_unique<MpvMediaDevice>();
    device->setDisplay(display.get());
    start(clip({.path = "good.avi", .seconds = 0.5}));
    EXPECT_NEAR(device->length(), 500, 80);
    EXPECT_GE(playUntilEnd(*device, kEndLimitMs), 0);
}

// Files named like clips that are none: refused at once with a clear reason, never waited on
// (a FIFO nobody writes to would hold the open until its bound on every round).
struct NotAClipCase {
    const char* name;
    const char* reason;  // what the error names
};

class MpvDeviceNotAClipTest : public MpvDeviceTest, public ::testing::WithParamInterface<NotAClipCase> {
protected:
    void TearDown() override
    {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
};

TEST_P(MpvDeviceNotAClipTest, IsRefusedAtOnce)
{
    const NotAClipCase& c = GetParam();
    const std::string path = dir.path() + "/" + c.name;
    const std::string kind = c.name;
    if (kind == "fifo.avi" || kind == "fifo-with-writer.mpg") {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        if (kind == "fifo-with-writer.mpg") {
            fd = ::open(path.c_str(), O_RDWR);  // a writer that never writes
            ASSERT_GE(fd, 0);
        }
    } else if (kind == "socket.wmv") {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof(address.sun_path));
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(fd, 1), 0);
    } else {
        // A link to a device, as a careless copy of a system folder would carry.
        ASSERT_EQ(::symlink(kind == "zero.avi" ? "/dev/zero" : "/dev/null", path.c_str()), 0);
    }

    // The reason names the kind of file: the check before the open refused it, so no load
    // waited for a writer until its bound (that would say "timed out").
    const std::string message = openError(*device, path);
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_NE(message.find(path), std::string::npos) << message;

    EXPECT_EQ(device->position(), 0);
    start(clip({.path = "good.avi", .seconds = 0.5}));
    EXPECT_NEAR(device->length(), 500, 80);
}

INSTANTIATE_TEST_SUITE_P(Files, MpvDeviceNotAClipTest,
                         ::testing::Values(NotAClipCase{"fifo.avi", "FIFO"},
                                           NotAClipCase{"fifo-with-writer.mpg", "FIFO"},
                                           NotAClipCase{"socket.wmv", "socket"}, NotAClipCase{"zero.avi", "device"},
                                           NotAClipCase{"null.wmv", "device"}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             name = name.substr(0, name.find('.'));
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

// A clip whose end of file comes well before its duration (one picture lasting 4 s: libmpv
// reports the end just after showing it) is shown for its whole duration, and no longer.
struct EarlyEndCase {
    const char* name;
    const char* filter;  // turns a 4 s colour source into the clip's pictures
    const char* codec;
    const char* format;
};

class MpvDeviceEarlyEndTest : public MpvDeviceTest, public ::testing::WithParamInterface<EarlyEndCase> {};

TEST_P(MpvDeviceEarlyEndTest, HoldsTheLastPictureForTheWholeDuration)
{
    const EarlyEndCase& c = GetParam();
    const QString path = QString::fromStdString(dir.path() + "/" + c.name);
    const QStringList args = {"-nostdin", "-hide_banner", "-loglevel",
                              "error",    "-y",           "-f",
                              "lavfi",    "-i",           "color=c=0xFF0000:s=320x240:r=25:d=4",
                              "-vf",      c.filter,       "-c:v",
                              c.codec,    "-q:v",         "3",
                              "-f",       c.format,       path};
    ASSERT_EQ(runFfmpeg(args), 0);

    start(path.toStdString());
    EXPECT_NEAR(device->length(), 4000, 100);
    QTest::qWait(2500);
    EXPECT_TRUE(coversWith(grab(*display), kRed)) << "the picture did not hold";
    EXPECT_FALSE(device->progress().ended()) << "ended early";
    const qint64 took = playUntilEnd(*device, kEndLimitMs);
    ASSERT_GE(took, 0) << "the end rule never fired";
    // Held to the clip's end and not before it.
    EXPECT_GE(2500 + took, 3900);
    EXPECT_TRUE(coversWith(grab(*display), kRed));
}

INSTANTIATE_TEST_SUITE_P(Clips, MpvDeviceEarlyEndTest,
                         ::testing::Values(EarlyEndCase{"one-picture.avi", "fps=1/4", "mpeg4", "avi"},
                                           EarlyEndCase{"one-picture.wmv", "fps=1/4", "wmv2", "asf"}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '.' || ch == '-') ch = '_';
                             return name;
                         });

// The device tells of the end as it comes, without being polled: at the end of file, or once
// the last picture held after it has lasted to the clip's end. The first word finds the clip
// ended, not before its time, and the last picture still up.
struct EndWordCase {
    const char* name;
    std::vector<QString> ffmpeg;  // the arguments that make the clip, before its path
    int lengthMs;
    bool video;
};

class MpvDeviceEndWordTest : public MpvDeviceTest, public ::testing::WithParamInterface<EndWordCase> {};

TEST_P(MpvDeviceEndWordTest, TellsTheEndWhenItComes)
{
    const EndWordCase& c = GetParam();
    const QString path = QString::fromStdString(dir.path() + "/" + c.name);
    QStringList args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    for (const QString& arg : c.ffmpeg) args << arg;
    args << path;
    ASSERT_EQ(runFfmpeg(args), 0);

    int words = 0;
    qint64 firstWordMs = -1;
    bool endedAtFirstWord = false;
    bool pictureUpAtFirstWord = false;
    QElapsedTimer clock;
    device->setProgressListener([&] {
        if (words++ > 0) return;
        firstWordMs = clock.elapsed();
        endedAtFirstWord = device->progress().ended();
        pictureUpAtFirstWord = c.video ? static_cast<bool>(coversWith(grab(*display), kRed))
                                       : static_cast<bool>(allBlack(grab(*display)));
    });
    start(path.toStdString());
    clock.start();
    // Only the event loop runs: no reading is taken.
    ASSERT_TRUE(QTest::qWaitFor([&] { return words > 0; }, c.lengthMs + 5000)) << "the device never told of the end";
    EXPECT_TRUE(endedAtFirstWord) << "told at " << firstWordMs << " ms, before the end";
    EXPECT_GE(firstWordMs, c.lengthMs - 100) << "the clip was cut short";
    EXPECT_TRUE(pictureUpAtFirstWord);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, MpvDeviceEndWordTest,
    ::testing::Values(
        // Held open at its end, libmpv stops one frame short of the duration.
        EndWordCase{"frames.avi",
                    {"-f", "lavfi", "-i", "color=c=0xFF0000:s=320x240:r=25:d=1.2", "-c:v", "mpeg4", "-q:v", "3"},
                    1200,
                    true},
        EndWordCase{"frames-with-sound.mpg",
                    {"-f", "lavfi", "-i", "color=c=0xFF0000:s=320x240:r=25:d=1.2", "-f", "lavfi", "-i",
                     "sine=frequency=440:duration=1.2", "-c:v", "mpeg1video", "-q:v", "3", "-c:a", "mp2"},
                    1200,
                    true},
        // One picture lasting 2.5 s: the end of file comes just after it shows, and the end
        // only once its time is up.
        EndWordCase{"one-picture.wmv",
                    {"-f", "lavfi", "-i", "color=c=0xFF0000:s=320x240:r=25:d=2.5", "-vf", "fps=1/2.5", "-c:v", "wmv2",
                     "-q:v", "3", "-f", "asf"},
                    2500,
                    true},
        EndWordCase{"sound-only.avi", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1.2", "-c:a", "mp3"}, 1200, false}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '.' || ch == '-') ch = '_';
        return name;
    });

// The show with the real device and its ticker stopped: each clip still follows the one
// before when it ends, since the device's word alone starts the next.
TEST(MpvShowTest, NextClipStartsWithoutATick)
{
    TempDir folder;
    const std::string red = folder.path() + "/01-red.avi";
    const std::string blue = folder.path() + "/02-blue.wmv";
    makeClip({.path = red, .colour = "0xFF0000", .seconds = 0.6});
    makeClip({.path = blue, .colour = "0x0000FF", .seconds = 0.6});
    RecordingSink reports;

    FakePlatform platform;
    platform.exePath = folder.path() + "/lumiloop";
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    platform.screen = {screen.width(), screen.height()};
    auto form = std::make_unique<TForm1>(platform, std::make_unique<MpvMediaDevice>(), "Lumiloop",
                                         TForm1::Options{.failures = &reports});
    form->show();  // shows the first clip
    form->tmr1->stop();

    std::vector<std::int32_t> indices = {form->VideoIndex};
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20'000 && indices.size() < 4) {
        QTest::qWait(5);
        if (form->VideoIndex != indices.back()) indices.push_back(form->VideoIndex);
    }
    EXPECT_EQ(indices, (std::vector<std::int32_t>{0, 1, 0, 1})) << "the clips did not follow each other";
    EXPECT_TRUE(reports.texts.empty());
    form.reset();
}

TEST_F(MpvDeviceTest, LengthThrowsWhenNothingIsOpen)
{
    EXPECT_EQ(device->position(), 0);
    EXPECT_THROW(device->length(), MediaError);

    start(clip({.path = "a.mpg", .seconds = 0.5}));
    EXPECT_NO_THROW(device->length());
    device->close();
    EXPECT_EQ(device->position(), 0);
    EXPECT_THROW(device->length(), MediaError);
}

// --- Untrusted files -------------------------------------------------------------------

// A listening TCP socket on the loopback address; the kernel queues any connection to it.
class LoopbackListener {
public:
    LoopbackListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on the loopback address");
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() { ::close(fd_); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t port() const { return port_; }
    bool connectionArrived() const
    {
        pollfd entry{fd_, POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

struct ReferenceCase {
    const char* name;
    std::string (*content)(std::uint16_t port);
};

class MpvDeviceReferenceTest : public MpvDeviceTest, public ::testing::WithParamInterface<ReferenceCase> {};

// A stranger's file that only pretends to be a clip: opening it reaches no network.
TEST_P(MpvDeviceReferenceTest, PlaylistInsideAClipReachesNoNetwork)
{
    LoopbackListener listener;
    const std::string path = dir.path() + "/x.avi";
    writeFile(path, GetParam().content(listener.port()));

    device->setFileName(path);
    bool opened = true;
    try {
        device->open();
        device->setDisplayRect(fullRect(*display));
        device->play();
    } catch (const MediaError& e) {
        opened = false;  // refusing it is fine; reaching out is not
        // Neither is waiting for the network until the open gives up (an SDP file makes
        // libavformat listen for RTP on UDP).
        EXPECT_EQ(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    }
    QTest::qWait(opened ? 1500 : 300);
    EXPECT_FALSE(listener.connectionArrived()) << "libmpv connected to the address inside the file";
}

INSTANTIATE_TEST_SUITE_P(
    Playlists, MpvDeviceReferenceTest,
    ::testing::Values(
        ReferenceCase{"m3u",
                      [](std::uint16_t port) {
                          return "#EXTM3U\n#EXTINF:5,clip\nhttp://127.0.0.1:" + std::to_string(port) + "/clip.avi\n";
                      }},
        ReferenceCase{"asf_reference",
                      [](std::uint16_t port) {
                          return "[Reference]\r\nRef1=http://127.0.0.1:" + std::to_string(port) + "/clip.wmv\r\n";
                      }},
        ReferenceCase{"hls",
                      [](std::uint16_t port) {
                          return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                                 "#EXTINF:2.0,\nhttp://127.0.0.1:" +
                                 std::to_string(port) + "/seg0.ts\n#EXT-X-ENDLIST\n";
                      }},
        ReferenceCase{"pls",
                      [](std::uint16_t port) {
                          return "[playlist]\nNumberOfEntries=1\nFile1=http://127.0.0.1:" + std::to_string(port) +
                                 "/clip.avi\nVersion=2\n";
                      }},
        ReferenceCase{"edl_url",
                      [](std::uint16_t port) {
                          return "# mpv EDL v0\nhttp://127.0.0.1:" + std::to_string(port) + "/clip.avi\n";
                      }},
        ReferenceCase{"ffconcat_url",
                      [](std::uint16_t port) {
                          return "ffconcat version 1.0\nfile 'http://127.0.0.1:" + std::to_string(port) +
                                 "/clip.avi'\n";
                      }},
        ReferenceCase{"sdp",
                      [](std::uint16_t port) {
                          return "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=video " +
                                 std::to_string(port) + " RTP/AVP 96\na=rtpmap:96 H264/90000\n";
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that names another local file (an EDL, an ffconcat list, a playlist, HLS with local
// segments): the device must not play that file instead.
struct LocalReferenceCase {
    const char* name;
    std::string (*content)(const std::string& other);
};

class MpvDeviceLocalReferenceTest : public MpvDeviceTest, public ::testing::WithParamInterface<LocalReferenceCase> {};

TEST_P(MpvDeviceLocalReferenceTest, DoesNotOpenTheFileItNames)
{
    const std::string other = clip({.path = "other.avi", .seconds = 3.0});
    const std::string path = dir.path() + "/x.avi";
    writeFile(path, GetParam().content(other));

    device->setFileName(path);
    try {
        device->open();
    } catch (const MediaError&) {
        return;
    }
    EXPECT_LT(device->length(), 2500) << "the file named inside was opened";
}

INSTANTIATE_TEST_SUITE_P(
    Files, MpvDeviceLocalReferenceTest,
    ::testing::Values(
        LocalReferenceCase{"edl", [](const std::string& other) { return "# mpv EDL v0\n" + other + "\n"; }},
        LocalReferenceCase{"ffconcat_absolute",
                           [](const std::string& other) { return "ffconcat version 1.0\nfile '" + other + "'\n"; }},
        LocalReferenceCase{"ffconcat_relative",
                           [](const std::string&) { return std::string("ffconcat version 1.0\nfile 'other.avi'\n"); }},
        LocalReferenceCase{"m3u", [](const std::string& other) { return "#EXTM3U\n" + other + "\n"; }},
        LocalReferenceCase{"hls_local_segment",
                           [](const std::string&) {
                               return std::string(
                                   "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n#EXT-X-MEDIA-SEQUENCE:0\n"
                                   "#EXTINF:3.0,\nother.avi\n#EXT-X-ENDLIST\n");
                           }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The picture -----------------------------------------------------------------------

// A 4:3 clip on a 16:9 panel: stretched over the whole panel, no bars.
TEST_F(MpvDeviceTest, PictureIsStretchedEdgeToEdge)
{
    start(clip({.path = "red.avi", .colour = "0xFF0000", .width = 320, .height = 240, .seconds = 1.0}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(coversWith(grab(*display), kRed)); }, kPictureLimitMs));
}

TEST_F(MpvDeviceTest, PictureFollowsTheDestinationRectangle)
{
    device->setFileName(clip({.path = "blue.mpg", .colour = "0x0000FF", .width = 160, .height = 120, .seconds = 1.0}));
    device->open();
    device->setDisplayRect(TRect{0, 0, 160, 90});  // the top-left quarter only
    device->play();
    QImage image;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            image = grab(*display);
            return static_cast<bool>(coversWith(image.copy(0, 0, 160, 90), kBlue));
        },
        kPictureLimitMs));
    EXPECT_TRUE(isBlack(pixelAt(image, 240, 135)));
}

// A finished clip sends no more frames, yet after the panel grows the screen shows its last
// picture over the whole new area (read back from the X server, not from the widget).
TEST_F(MpvDeviceTest, HeldPictureFillsThePanelAfterAResize)
{
    start(clip({.path = "green.avi", .colour = "0x00FF00", .width = 320, .height = 240, .seconds = 0.5}));
    ASSERT_GE(playUntilEnd(*device, kEndLimitMs), 0);
    display->resize(480, 270);
    device->setDisplayRect(fullRect(*display));
    QImage screen;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            screen = display->screen()->grabWindow(display->winId()).toImage();
            return screen.size() == QSize(480, 270) && static_cast<bool>(coversWith(screen, kGreen));
        },
        kPictureLimitMs));
    ASSERT_EQ(screen.size(), QSize(480, 270));
    EXPECT_TRUE(coversWith(grab(*display), kGreen));
}

// Between two clips the previous picture stays up until the next one's first frame: never
// black in between, also at the moment open returns, and also when an open fails.
TEST_F(MpvDeviceTest, NoBlackBetweenClips)
{
    const std::string red = clip({.path = "red.avi", .colour = "0xFF0000", .seconds = 0.6});
    const std::string blue =
        clip({.path = "blue.wmv", .colour = "0x0000FF", .width = 640, .height = 360, .seconds = 0.6});
    const std::string missing = dir.path() + "/missing.mpg";

    start(red);
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(coversWith(grab(*display), kRed)); }, kPictureLimitMs));
    bool playing = true;
    for (const std::string& next : {blue, red, missing, blue}) {
        SCOPED_TRACE(next);
        if (playing) {
            ASSERT_GE(playUntilEnd(*device, kEndLimitMs), 0);
            device->close();
        }
        EXPECT_TRUE(noBlack(grab(*display))) << "after close";
        device->setFileName(next);
        if (next == missing) {
            EXPECT_THROW(device->open(), MediaError);
            QTest::qWait(200);
            EXPECT_TRUE(noBlack(grab(*display))) << "after a failed open";
            playing = false;
            continue;
        }
        device->open();
        playing = true;
        EXPECT_TRUE(noBlack(grab(*display))) << "right after open";
        device->setDisplayRect(fullRect(*display));
        device->play();
        EXPECT_TRUE(noBlack(grab(*display))) << "right after play";
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return static_cast<bool>(coversWith(grab(*display), next == blue ? kBlue : kRed)); }, kPictureLimitMs));
    }
}

// A clip with sound only shows black while it plays, not the previous clip's last picture.
TEST_F(MpvDeviceTest, SoundOnlyClipShowsBlack)
{
    start(clip({.path = "red.avi", .colour = "0xFF0000", .seconds = 0.5}));
    ASSERT_GE(playUntilEnd(*device, kEndLimitMs), 0);
    ASSERT_TRUE(coversWith(grab(*display), kRed));
    device->close();

    start(clip({.path = "tone.wmv", .seconds = 1.0, .audio = true, .video = false}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(allBlack(grab(*display))); }, kPictureLimitMs));
    ASSERT_GE(playUntilEnd(*device, kEndLimitMs), 0);
    EXPECT_TRUE(allBlack(grab(*display)));
}

// A double-click on the picture reaches the panel under it, through the window system's
// own delivery (which picks the widget under the pointer).
TEST_F(MpvDeviceTest, DoubleClickOnThePictureReachesThePanel)
{
    struct Counter : QObject {
        int doubleClicks = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::MouseButtonDblClick) ++doubleClicks;
            return false;
        }
    } counter;
    display->installEventFilter(&counter);

    start(clip({.path = "red.avi", .colour = "0xFF0000", .seconds = 1.0}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(coversWith(grab(*display), kRed)); }, kPictureLimitMs));
    QTest::mouseDClick(display->windowHandle(), Qt::LeftButton, {}, QPoint(160, 90));
    EXPECT_EQ(counter.doubleClicks, 1);
}

// --- The file announced before the first open ---------------------------------------------

// What happens to a file, as the kernel tells it (inotify): an open, and a close after reading.
// The tests wait for the device's load of an announced file by these events, not by the clock.
class FileEvents {
public:
    explicit FileEvents(const std::string& path)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watch_(fd_ >= 0 ? ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) : -1)
    {
    }
    ~FileEvents()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    FileEvents(const FileEvents&) = delete;
    FileEvents& operator=(const FileEvents&) = delete;

    bool watching() const { return watch_ >= 0; }
    // Waits, the events of the test's loop running, until the file has had one of `mask`.
    bool waitFor(std::uint32_t mask, int timeoutMs)
    {
        return QTest::qWaitFor([&] { return (read() & mask) != 0; }, timeoutMs);
    }

private:
    std::uint32_t read()
    {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                seen_ |= event->mask;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return seen_;
    }

    int fd_ = -1;
    int watch_ = -1;
    std::uint32_t seen_ = 0;
};

// Announced while the window comes up, then opened: its own first picture, length and end.
TEST_F(MpvDeviceTest, AnnouncedFileOpensWithItsFirstPicture)
{
    const std::string red = clip({.path = "red.avi", .colour = "0xFF0000", .seconds = 0.8, .audio = true});
    FileEvents events(red);
    ASSERT_TRUE(events.watching());
    device->setNextFileName(red);
    // Events run meanwhile, as while the window is shown, until libmpv reads the announced file.
    EXPECT_TRUE(events.waitFor(IN_OPEN, kPictureLimitMs)) << "the announced file was never loaded";
    EXPECT_EQ(device->position(), 0) << "nothing is open before the open";

    start(red);
    EXPECT_TRUE(coversWith(grab(*display), kRed)) << "right after open";
    EXPECT_LE(device->position(), 100);
    EXPECT_NEAR(device->length(), 800, 80);
    EXPECT_GE(playUntilEnd(*device, kEndLimitMs), 600);
}

// A broken file that was announced fails at its open, with the library's text, not before.
TEST_F(MpvDeviceTest, AnnouncedFileThatFailsFailsAtItsOpen)
{
    const std::string notes = dir.path() + "/notes.avi";
    writeFile(notes, "These are not the clips you are looking for.\n");
    FileEvents events(notes);
    ASSERT_TRUE(events.watching());
    EXPECT_NO_THROW(device->setNextFileName(notes));
    // Its load reads the file and gives it up, the events running, before the open.
    EXPECT_TRUE(events.waitFor(IN_CLOSE_NOWRITE, kPictureLimitMs)) << "the announced file was never loaded";

    const std::string message = openError(*device, notes);
    EXPECT_NE(message.find("unrecognized file format"), std::string::npos) << message;
    EXPECT_NE(message.find(notes), std::string::npos) << message;

    start(clip({.path = "good.avi", .seconds = 0.5}));
    EXPECT_NEAR(device->length(), 500, 80);
}

// The announcement is only a hint: another file opened instead replaces it, and a file
// announced while a clip plays leaves that clip alone.
TEST_F(MpvDeviceTest, AnnouncedFileGivesWayToTheFileOpened)
{
    const std::string red = clip({.path = "red.avi", .colour = "0xFF0000", .seconds = 2.0});
    const std::string blue = clip({.path = "blue.wmv", .colour = "0x0000FF", .seconds = 0.6});
    FileEvents events(red);
    ASSERT_TRUE(events.watching());
    device->setNextFileName(red);
    EXPECT_TRUE(events.waitFor(IN_OPEN, kPictureLimitMs)) << "the announced file was never loaded";

    start(blue);
    EXPECT_TRUE(coversWith(grab(*display), kBlue)) << "right after open";
    EXPECT_NEAR(device->length(), 600, 80);
    device->setNextFileName(red);
    // Played to its own end: the announced 2 s clip did not take its place.
    EXPECT_GE(playUntilEnd(*device, kEndLimitMs), 400);
    EXPECT_NEAR(device->length(), 600, 80);
    EXPECT_TRUE(coversWith(grab(*display), kBlue)) << "at the end";
}

// --- Lifetime --------------------------------------------------------------------------

TEST_F(MpvDeviceTest, DestroyedWhilePlayingLeavesThePanelClean)
{
    start(clip({.path = "red.avi", .colour = "0xFF0000", .seconds = 2.0}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(coversWith(grab(*display), kRed)); }, kPictureLimitMs));
    device.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return display->findChildren<QWidget*>().isEmpty(); }, kPictureLimitMs))
        << "the picture widget outlived its device";
}

// The owner may destroy the panel before the device: the device goes on without it and
// is still destroyed cleanly.
TEST_F(MpvDeviceTest, SurvivesThePanelBeingDestroyedFirst)
{
    const std::string path = clip({.path = "red.avi", .colour = "0xFF0000", .seconds = 0.6});
    start(path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(coversWith(grab(*display), kRed)); }, kPictureLimitMs));
    display.reset();
    QTest::qWait(100);

    device->close();
    device->setFileName(path);
    device->open();
    device->play();
    EXPECT_GE(playUntilEnd(*device, kEndLimitMs), 0);
    device.reset();
}

}  // namespace
