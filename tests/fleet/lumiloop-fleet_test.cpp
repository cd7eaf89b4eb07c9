// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/ChildProcess.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The code starts at -1, which matches none of the exit codes 0, 1 and 2 the tests expect, so a
// result that was never filled in cannot pass.
struct Result {
    int code = -1;
    std::string text;
};

// Puts the tool's path, a macro set by the build, in front of the arguments and lets runCommand
// fill in the text. Callers pass only what follows the program name.
Result fleet(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {LUMILOOP_FLEET_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    Result r;
    r.code = runCommand(argv, "", 60s, {}, &r.text);
    return r;
}

// A file that cannot be opened gives an empty string, just as an empty file does, so the caller's
// check for an empty page covers both.
std::string readAll(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The space after the label makes the match a whole first column: "shop-1" does not match the row
// of "shop-1_srv-show". With no such row the result is empty, every search in it fails, and the
// caller prints the whole table.
std::string rowOf(const std::string& table, const std::string& screen)
{
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(screen + " ", 0) == 0) return line;
    return "";
}

// Qt writes a local time in ISO form without its offset. Converting to a fixed offset first puts
// one such as +02:00 into the text, so the moment stays unambiguous.
QString ago(qint64 seconds)
{
    const QDateTime t = QDateTime::currentDateTime().addSecs(-seconds);
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

// A status folder as a screen writes it.
void screen(const std::string& folder, qint64 writtenAgo, const QString& clip, const QJsonArray& failures,
            Qt::GlobalColor colour = Qt::green)
{
    fs::create_directories(folder);
    QJsonObject status{{"host", "shop"},      {"show", "/srv/show/"},   {"version", "1.0.0.0"},
                       {"running_since", ago(7200)}, {"clips", 3},   {"last_reload", QJsonValue::Null},
                       {"failures", failures}, {"written", ago(writtenAgo)}};
    // An empty clip becomes a JSON null, meaning nothing on screen. Otherwise the clip came on
    // five seconds before the status was written: with writtenAgo 20, "since" lies 25 seconds
    // back.
    status["on_screen"] = clip.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(QJsonObject{{"clip", clip}, {"since", ago(writtenAgo + 5)}});
    status["picture"] = QJsonObject{{"file", "screen.jpg"}, {"clip", clip}, {"taken", ago(writtenAgo)}};
    writeFile(folder + "/status.json", QJsonDocument(status).toJson().toStdString());
    // A real JPEG, so that the tool has a picture it can embed in the page.
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(colour);
    picture.save(QString::fromStdString(folder + "/screen.jpg"), "jpeg");
}

}  // namespace

TEST(LumiloopFleet, TableAndContactSheetOfEveryScreen)
{
    TempDir office;
    // One level below the temporary folder, because the page is expected beside this folder as
    // fleet.html and should land in the temporary folder too.
    const std::string fleetDir = office.path() + "/fleet";
    // As Syncthing collects them: one subfolder a screen's label, its status folder in it; the
    // sync's own folders beside.
    screen(fleetDir + "/shop-1/shop-1_srv-show", 20, "02-offer.avi", {});
    // Recent and with a clip on screen, yet one entry in failures is enough for the row to say
    // failing; the row gives the count and the clip's name.
    screen(fleetDir + "/shop-2/shop-2_srv-show", 30, "01-intro.avi",
           {QJsonObject{{"clip", "03-new.avi"}, {"message", "unrecognized file format: /srv/show/03-new.avi"}, {"since", ago(60)}}},
           Qt::blue);
    // 3600 seconds is past the 30 minutes given below; the other statuses are at most 30 seconds
    // old.
    screen(fleetDir + "/shop-3/shop-3_srv-show", 3600, "01-intro.avi", {});
    screen(fleetDir + "/shop-4_srv-show", 10, "", {});  // collected straight into the folder
    fs::create_directories(fleetDir + "/shop-5/shop-5_srv-show");
    // JSON that breaks off after a key, like a file caught half-written. It must give a row of its
    // own, not drop the screen.
    writeFile(fleetDir + "/shop-5/shop-5_srv-show/status.json", "{\"host\": ");
    // Text from a screen is text: no terminal control, no markup.
    screen(fleetDir + "/odd/odd_srv-show", 10, "\x1b[2Jx<script>alert(1)</script>.avi",
           {QJsonObject{{"clip", "<b>y.avi"}, {"message", "<img src=x onerror=alert(1)>"}, {"since", ago(60)}}});
    // Replaces the JPEG that screen() has just written, so it has to come after that call.
    writeFile(fleetDir + "/odd/odd_srv-show/screen.jpg", "<html>not a picture</html>");
    // Complete and recent, so only the dot in the parent folder's name can keep it out of the
    // table.
    screen(fleetDir + "/.stversions/old_srv-show", 10, "x.avi", {});

    const Result r = fleet({"--silent-after", "30m", fleetDir});
    EXPECT_EQ(r.code, 1) << r.text;  // screens need a look
    EXPECT_EQ(r.text.rfind("SCREEN ", 0), 0u) << r.text;
    EXPECT_NE(rowOf(r.text, "shop-1_srv-show").find(" playing "), std::string::npos) << r.text;
    EXPECT_NE(rowOf(r.text, "shop-1_srv-show").find("02-offer.avi"), std::string::npos) << r.text;
    const std::string failing = rowOf(r.text, "shop-2_srv-show");
    EXPECT_NE(failing.find(" failing "), std::string::npos) << r.text;
    EXPECT_NE(failing.find("1 (03-new.avi)"), std::string::npos) << r.text;
    const std::string silent = rowOf(r.text, "shop-3_srv-show");
    const std::string since = QDateTime::currentDateTime().addSecs(-3600).toString("yyyy-MM-dd HH:mm").toStdString();
    EXPECT_NE(silent.find(" silent since " + since), std::string::npos) << r.text;
    EXPECT_NE(rowOf(r.text, "shop-4_srv-show").find(" failing "), std::string::npos) << "nothing on screen: " << r.text;
    EXPECT_NE(rowOf(r.text, "shop-5_srv-show").find(" unreadable "), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find('\x1b'), std::string::npos) << "a screen's text reached the terminal as control";
    EXPECT_EQ(r.text.find("old_srv-show"), std::string::npos) << "a hidden folder was taken for a screen";

    // The contact sheet, beside the folder: the pictures inside, the screens' text escaped.
    const std::string page = readAll(fleetDir + ".html");
    ASSERT_FALSE(page.empty()) << r.text;
    EXPECT_FALSE(fs::exists(fleetDir + "/fleet.html"));
    EXPECT_EQ(std::count(page.begin(), page.end(), '\n') > 10, true);
    size_t pictures = 0;
    // Counts the embedded pictures: shop-1 to shop-4 give four. shop-5 has no picture file, odd
    // has HTML in its place, and the hidden folder is left out.
    for (size_t at = page.find("src=\"data:image/jpeg;base64,"); at != std::string::npos;
         at = page.find("src=\"data:image/jpeg;base64,", at + 1))
        ++pictures;
    EXPECT_EQ(pictures, 4u) << "the four screens with a picture (not the one whose file is no picture)";
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_EQ(page.find("<img src=x"), std::string::npos);
    // The two checks above would also pass if the message were dropped; finding its escaped form
    // shows that it is on the page.
    EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_NE(page.find("unrecognized file format: /srv/show/03-new.avi"), std::string::npos);

    // --html elsewhere; a screen of the past is playing again with a longer threshold.
    const Result elsewhere = fleet({"--silent-after", "2h", "--html", office.path() + "/sheet.html", fleetDir + "/shop-3"});
    EXPECT_EQ(elsewhere.code, 0) << elsewhere.text;
    EXPECT_NE(rowOf(elsewhere.text, "shop-3_srv-show").find(" playing "), std::string::npos) << elsewhere.text;
    EXPECT_TRUE(fs::exists(office.path() + "/sheet.html"));
}

TEST(LumiloopFleet, RefusesWhatItCannotDo)
{
    TempDir office;
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string says;
    };
    // Arguments the tool refuses end in 2 with a text naming the trouble; help and a folder
    // without screens end in 0. The text only has to contain the words given, so the rest of a
    // message may change.
    const std::vector<Case> cases = {
        {{"--help"}, 0, "--silent-after"},
        {{}, 2, "name one folder"},
        {{office.path() + "/missing"}, 2, "not a folder"},
        {{"--silent-after", "soon", office.path()}, 2, "not a duration"},
        {{"--html", office.path() + "/no/such/folder/x.html", office.path()}, 2, "cannot write"},
        {{"--bogus", office.path()}, 2, "bogus"},
        {{office.path()}, 0, "SCREEN"},  // no screen yet: nothing to look at
    };
    for (const Case& c : cases) {
        const Result r = fleet(c.args);
        EXPECT_EQ(r.code, c.code) << r.text;
        EXPECT_NE(r.text.find(c.says), std::string::npos) << r.text;
    }
}
