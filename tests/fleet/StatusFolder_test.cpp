// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/StatusFolder.h"
#include "fleet/StatusName.h"
#include "support/ChildProcess.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <QSysInfo>
#include <QDateTime>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMinute = 60'000;
// 2027-01-01 10:00:00 UTC
constexpr std::int64_t kStart = 1'798'797'600'000;

std::string readAll(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// A missing or malformed file gives an empty object. The tests call this as ::status, because
// their local StatusFolder named status hides it.
QJsonObject status(const std::string& folder)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(readAll(folder + "/status.json"))).object();
}

// A window that draws one colour, as the show's window draws its clip.
class Window : public QWidget {
public:
    Window()
    {
        resize(640, 360);
        // Without this a plain child-less widget would not be sure to fill itself with the palette
        // colour that paint() sets.
        setAutoFillBackground(true);
        paint(Qt::red);
        show();
    }
    void paint(Qt::GlobalColor colour)
    {
        QPalette p = palette();
        p.setColor(QPalette::Window, colour);
        setPalette(p);
    }
};

class StatusFolderTest : public ::testing::Test {
protected:
    // The times written are local: this test's are UTC.
    static void SetUpTestSuite()
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    // The clock reads the fixture's now at each call, so a test moves time by changing that field.
    // With timer off, the tests call tick() themselves and decide when a write may happen.
    StatusFolder::Options options()
    {
        StatusFolder::Options o;
        o.folder = dir.path() + "/state/lumiloop/host_show";
        o.showFolder = "/srv/show/";
        o.host = "host";
        o.version = "1.0.0.0";
        o.clock = [this] { return now; };
        o.timer = false;
        return o;
    }
    std::string folder() const { return dir.path() + "/state/lumiloop/host_show"; }

    TempDir dir;
    std::int64_t now = kStart;
    // The StatusFolder in a test body is a local, so it is destroyed before these members; its
    // clock and the window pointer it was given stay valid to its end.
    Window window;
};

}  // namespace

TEST_F(StatusFolderTest, WritesWhatTheScreenShowsOnlyWhenItChangedAndAtMostOnceAMinute)
{
    StatusFolder status(options(), &window);
    status.tick();
    // Files are looked at only after drain() has succeeded; 10 s is the limit for waiting, not a
    // delay.
    ASSERT_TRUE(status.drain(10s));
    EXPECT_FALSE(fs::exists(folder())) << "written before anything happened";

    // The flag tells a reload from the first reading: false leaves last_reload null, true further
    // down sets it.
    status.listRead({"/srv/show/a.avi", "/srv/show/sub/b.avi", "/srv/show/c.avi"}, false);
    status.clipStarted("/srv/show/a.avi");
    status.tick();
    ASSERT_TRUE(status.drain(10s));
    QJsonObject s = ::status(folder());
    EXPECT_EQ(s["host"].toString(), "host");
    EXPECT_EQ(s["show"].toString(), "/srv/show/");
    EXPECT_EQ(s["version"].toString(), "1.0.0.0");
    EXPECT_EQ(s["clips"].toInt(), 3);
    // Clips are written relative to the show folder: /srv/show/a.avi becomes a.avi, and the one in
    // sub keeps sub/b.avi.
    EXPECT_EQ(s["on_screen"].toObject()["clip"].toString(), "a.avi");
    EXPECT_TRUE(s["last_reload"].isNull());
    EXPECT_TRUE(s["picture"].isNull()) << "the picture was taken before the clip was drawn";
    EXPECT_EQ(QDateTime::fromString(s["written"].toString(), Qt::ISODate).toMSecsSinceEpoch(), kStart);
    EXPECT_EQ(QDateTime::fromString(s["running_since"].toString(), Qt::ISODate).toMSecsSinceEpoch(), kStart);

    // The picture, once the clip is drawn; the status says what it shows when the minute is up.
    now += 1000;
    status.tick();
    ASSERT_TRUE(status.drain(10s));
    const QImage picture(QString::fromStdString(folder() + "/screen.jpg"));
    ASSERT_FALSE(picture.isNull());
    // Half the window's 640 by 360, so pixel (160, 90) below is the middle.
    EXPECT_EQ(picture.width(), 320);
    EXPECT_EQ(picture.height(), 180);
    const QColor centre = picture.pixelColor(160, 90);
    // JPEG is lossy, so the red is checked with a margin and not as exactly 255.
    EXPECT_GT(centre.red(), 200);
    EXPECT_LT(centre.green(), 50);

    // A failure and a new clip within the minute: written when the minute is up, not before.
    now += 1000;
    status.clipFailed("/srv/show/sub/b.avi", "unrecognized file format:\n/srv/show/sub/b.avi");
    status.clipStarted("/srv/show/c.avi");
    status.tick();
    ASSERT_TRUE(status.drain(10s));
    // Two seconds after kStart, the file is still the one written at kStart.
    EXPECT_TRUE(::status(status.folder())["failures"].toArray().isEmpty());
    // Exactly 60000 ms after the first write counts as a full minute, so this tick writes.
    now = kStart + kMinute;
    status.tick();
    ASSERT_TRUE(status.drain(10s));
    s = ::status(folder());
    ASSERT_EQ(s["failures"].toArray().size(), 1);
    const QJsonObject failure = s["failures"].toArray()[0].toObject();
    EXPECT_EQ(failure["clip"].toString(), "sub/b.avi");
    // The line break in the reported message has become a space, while the path inside the text
    // stays whole.
    EXPECT_EQ(failure["message"].toString(), "unrecognized file format: /srv/show/sub/b.avi");
    EXPECT_EQ(s["on_screen"].toObject()["clip"].toString(), "c.avi");
    // The picture was taken at kStart + 1000, when a.avi was on, so it rightly names another clip
    // than on_screen.
    EXPECT_EQ(s["picture"].toObject()["clip"].toString(), "a.avi");

    // A reload that leaves the broken clip out: its failure goes, the reload's time is there.
    now += kMinute;
    status.listRead({"/srv/show/a.avi", "/srv/show/c.avi"}, true);
    status.tick();
    ASSERT_TRUE(status.drain(10s));
    s = ::status(folder());
    EXPECT_TRUE(s["failures"].toArray().isEmpty());
    EXPECT_EQ(s["clips"].toInt(), 2);
    EXPECT_EQ(QDateTime::fromString(s["last_reload"].toString(), Qt::ISODate).toMSecsSinceEpoch(), now);

    // Nothing left of the atomic writes' temporary files.
    const QStringList files = QDir(QString::fromStdString(folder())).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{"play.log", "screen.jpg", "status.json"}));
}

TEST_F(StatusFolderTest, PlayLogHoldsEveryClipWithItsTimeAndTheLastOnesAtTheEnd)
{
    {
        // The inner scope matters: destroying the StatusFolder at its end appends the entries
        // still held, and the file is read in full only after that.
        StatusFolder status(options(), &window);
        status.listRead({"/srv/show/a.avi", "/srv/show/b.avi"}, false);
        status.clipStarted("/srv/show/a.avi");
        now += 2500;
        status.clipStarted("/srv/show/b.avi");
        // b.avi is still showing, so the batch holds a.avi alone, which is the single line counted
        // below.
        status.tick();  // the first batch
        ASSERT_TRUE(status.drain(10s));
        now += 1500;
        // A failed open ends the clip on screen: b.avi ran from 2500 to 4000 ms, hence 1.5 s. The
        // next 500 ms belong to no clip, so the next entry starts at 4500.
        status.clipFailed("/srv/show/a.avi", "gone");
        now += 500;
        status.clipStarted("/srv/show/b.avi");
        now += 700;
        // The clock is at 5200 ms, only 2700 after the first batch. The last b.avi gets its 0.7 s
        // when the show ends.
        status.tick();  // within the minute: nothing appended
        ASSERT_TRUE(status.drain(10s));
        const std::string first = readAll(folder() + "/play.log");
        EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1) << first;
    }
    // The show ended: the rest is appended.
    EXPECT_EQ(readAll(folder() + "/play.log"), "2027-01-01T10:00:00.000Z\t2.5\ta.avi\n"
                                               "2027-01-01T10:00:02.500Z\t1.5\tb.avi\n"
                                               "2027-01-01T10:00:04.500Z\t0.7\tb.avi\n");
}

TEST_F(StatusFolderTest, StartedOnlyByTheServiceAndWhereTheStateFolderIs)
{
    struct Case {
        const char* status;
        const char* stateHome;
        const char* home;
        std::string root;  // empty: no status folder
    };
    const std::string d = dir.path();
    // Only the value on starts it. An absolute XDG_STATE_HOME wins, a relative one is ignored in
    // favour of HOME, and with neither there is no place to write, so no folder.
    const Case cases[] = {
        {nullptr, nullptr, "/h", ""},  // the portable start
        {"off", nullptr, "/h", ""},
        {"", nullptr, "/h", ""},
        {"on", nullptr, "/h", "/h/.local/state/lumiloop/"},
        {"on", "/x/state", "/h", "/x/state/lumiloop/"},
        {"on", "relative/state", "/h", "/h/.local/state/lumiloop/"},
        {"on", nullptr, nullptr, ""},
    };
    // A null value removes the variable, which is a different case from setting it to an empty
    // string.
    const auto set = [](const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    // Copied into a string, since the pointer from getenv may not survive the setenv calls in the
    // loop.
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const Case& c : cases) {
        set("LUMILOOP_STATUS", c.status);
        set("XDG_STATE_HOME", c.stateHome);
        set("HOME", c.home);
        // The variables have to be set before this call, which picks the folder from them.
        const auto folder = StatusFolder::forService("/srv/my show/", &window);
        if (c.root.empty()) {
            EXPECT_FALSE(folder) << (c.status ? c.status : "(unset)");
            continue;
        }
        ASSERT_TRUE(folder);
        const std::string host = QSysInfo::machineHostName().toStdString();
        EXPECT_EQ(folder->folder(), c.root + statusFolderName(host, "/srv/my show/"));
    }
    // The environment belongs to the whole process, so it is put back for tests that run later.
    unsetenv("LUMILOOP_STATUS");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", savedHome.c_str(), 1);
}
