// SPDX-License-Identifier: GPL-2.0-or-later
// A fleet as an office runs it: two screens, each the installed package's show under a real
// systemd user manager on its own Xvfb, and three real Syncthing instances on 127.0.0.1 (the two
// screens and the office; discovery, relays, NAT and usage reporting off), set up the way the
// README says: each screen's status folder shared send-only, the office auto-accepting them into
// one receive-only folder. Judged by the screens' pixels, the files the office receives, the
// table lumiloop-fleet prints and the contact sheet as headless Chromium draws it. Then the writes
// of one show of half-second clips, counted with inotify.
#include "e2e/Harness.h"
#include "fleet/StatusName.h"
#include "package/UserManager.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

std::string hostName()
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// A port nobody listens on now, on 127.0.0.1.
int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

QJsonObject json(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

std::string str(const QJsonValue& v)
{
    return v.toString().toStdString();
}

// The picture in an image file, scaled to width x height, as ffmpeg decodes it.
Image decode(const std::string& path, int width, int height)
{
    Image image;
    const std::string raw = path + ".rgb";
    const int code = runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", path, "-vf",
                                 "scale=" + std::to_string(width) + ":" + std::to_string(height), "-f", "rawvideo",
                                 "-pix_fmt", "rgb24", raw});
    const std::string bytes = readText(raw);
    fs::remove(raw);
    if (code != 0 || bytes.size() != static_cast<size_t>(width) * height * 3) return image;
    image.width = width;
    image.height = height;
    for (size_t i = 0; i < bytes.size(); i += 3)
        image.pixels.push_back({static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1]),
                                static_cast<unsigned char>(bytes[i + 2])});
    return image;
}

char centreOf(const Image& image)
{
    return image.pixels.empty() ? '-' : classify(image.at(image.width / 2, image.height / 2));
}

size_t countColour(const Image& image, char letter)
{
    return static_cast<size_t>(
        std::count_if(image.pixels.begin(), image.pixels.end(), [&](const Rgb& c) { return classify(c) == letter; }));
}

// One Syncthing instance on 127.0.0.1: its config made here (no discovery, relays, NAT, usage
// reporting or upgrades), its GUI and REST API on a port of its own.
class Syncthing {
public:
    Syncthing(const std::string& home, const std::string& name) : home_(home), name_(name)
    {
        fs::create_directories(home_);
        const Output made = capture({"syncthing", "generate", "--home=" + home_, "--no-default-folder"});
        EXPECT_EQ(made.code, 0) << made.text;
        guiPort_ = freePort();
        listenPort_ = freePort();
        std::string config = readText(home_ + "/config.xml");
        const std::map<std::string, std::string> options = {
            {"listenAddress", address()},        {"globalAnnounceEnabled", "false"}, {"localAnnounceEnabled", "false"},
            {"relaysEnabled", "false"},          {"natEnabled", "false"},            {"urAccepted", "-1"},
            {"autoUpgradeIntervalH", "0"},       {"crashReportingEnabled", "false"}, {"startBrowser", "false"},
            {"announceLANAddresses", "false"},   {"stunKeepaliveStartS", "0"},       {"reconnectionIntervalS", "5"},
        };
        for (const auto& [tag, value] : options) {
            const std::regex element("<" + tag + ">[^<]*</" + tag + ">");
            EXPECT_TRUE(std::regex_search(config, element)) << tag << " is not in Syncthing's config";
            config = std::regex_replace(config, element, "<" + tag + ">" + value + "</" + tag + ">",
                                        std::regex_constants::format_first_only);
        }
        // The GUI's address, not a device's.
        const std::regex gui("(<gui[^>]*>\\s*<address>)[^<]*(</address>)");
        std::smatch at;
        EXPECT_TRUE(std::regex_search(config, at, gui));
        config = at.prefix().str() + at[1].str() + "127.0.0.1:" + std::to_string(guiPort_) + at[2].str() + at.suffix().str();
        std::smatch key;
        EXPECT_TRUE(std::regex_search(config, key, std::regex("<apikey>([^<]+)</apikey>")));
        apiKey_ = key[1];
        writeFile(home_ + "/config.xml", config);

        ChildProcess::Options o;
        o.argv = {"syncthing", "serve", "--home=" + home_, "--no-browser", "--no-restart", "--no-upgrade"};
        o.environment = {"HOME=" + home_, "STNODEFAULTFOLDER=1", "STNOUPGRADE=1"};
        o.logPath = home_ + "/syncthing.log";
        process_ = ChildProcess(o);
        EXPECT_TRUE(waitUntil(60s, [&] { return rest("GET", "/rest/system/ping").code == 0; }))
            << name_ << " did not come up: " << readText(o.logPath);
        id_ = str(json(rest("GET", "/rest/system/status").text).value("myID"));
        EXPECT_FALSE(id_.empty()) << readText(o.logPath);
    }

    Output rest(const std::string& method, const std::string& path, const std::string& body = "")
    {
        std::vector<std::string> argv = {"curl", "-sSf", "-m", "20", "-X", method, "-H", "X-API-Key: " + apiKey_};
        if (!body.empty()) argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
        argv.push_back("http://127.0.0.1:" + std::to_string(guiPort_) + path);
        return capture(argv, 30s);
    }
    void expectRest(const std::string& method, const std::string& path, const QJsonObject& body)
    {
        const Output out = rest(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(out.code, 0) << name_ << " " << method << " " << path << ": " << out.text << "\n"
                               << readText(home_ + "/syncthing.log");
    }

    // Another device, reached at its address on 127.0.0.1; its folders accepted without a click
    // when `autoAccept`.
    void addDevice(const Syncthing& other, bool autoAccept)
    {
        expectRest("POST", "/rest/config/devices",
                   QJsonObject{{"deviceID", QString::fromStdString(other.id())},
                               {"name", QString::fromStdString(other.name_)},
                               {"addresses", QJsonArray{QString::fromStdString(other.address())}},
                               {"autoAcceptFolders", autoAccept}});
    }

    const std::string& id() const { return id_; }
    std::string address() const { return "tcp://127.0.0.1:" + std::to_string(listenPort_); }
    std::string log() const { return readText(home_ + "/syncthing.log"); }

private:
    std::string home_, name_, apiKey_, id_;
    int guiPort_ = 0, listenPort_ = 0;
    ChildProcess process_;
};

// A screen: the installed package's show of `folder` under a user manager of its own, on an
// Xvfb of its own; its home (and so its ~/.local/state) is `base`.
class Screen {
public:
    // `stateHome`: the unit sets XDG_STATE_HOME; without, the show finds ~/.local/state by HOME.
    // `render`: the picture's path the show is made to take (LUMILOOP_RENDER), or empty.
    Screen(const std::string& name, const std::string& minuteMs, bool stateHome, const std::string& render = "")
        : name_(name)
    {
        x = std::make_unique<XServer>(kWidth, kHeight);
        manager = std::make_unique<UserManager>(base.path());
        started = manager->waitReady();
        if (started != UserManager::Start::Ready) return;
        const std::string units = manager->config() + "/systemd/user";
        fs::create_directories(units + "/lumiloop@.service.d");
        writeFile(units + "/lumiloop@.service.d/test.conf",
                  "[Service]\nStandardError=append:" + errors() + "\nEnvironment=LUMILOOP_STATUS_MINUTE_MS=" + minuteMs +
                      "\n" + (stateHome ? "Environment=XDG_STATE_HOME=" + base.path() + "/.local/state\n" : "") +
                      (render.empty() ? "" : "Environment=LUMILOOP_RENDER=" + render + "\n"));
        fs::create_directories(units + "/lumiloop-refresh@.service.d");
        writeFile(units + "/lumiloop-refresh@.service.d/test.conf", "[Service]\nEnvironment=LUMILOOP_QUIET_SECONDS=2\n");
        EXPECT_EQ(manager->systemctl({"set-environment", "DISPLAY=" + x->display()}).code, 0);
        EXPECT_EQ(manager->systemctl({"daemon-reload"}).code, 0);
        folder = base.path() + "/show";
        fs::create_directories(folder);
        fs::create_directories(stateRoot());
    }
    ~Screen()
    {
        manager.reset();
        x.reset();
    }

    void start()
    {
        const std::string instance = trimmed(capture({"systemd-escape", "--path", "--", folder}).text);
        unit = "lumiloop@" + instance + ".service";
        const Output out = manager->systemctl({"start", unit});
        EXPECT_EQ(out.code, 0) << out.text;
    }
    void stop() { EXPECT_EQ(manager->systemctl({"stop", unit}).code, 0); }

    std::string errors() const { return base.path() + "/show.err"; }
    std::string stateRoot() const { return base.path() + "/.local/state/lumiloop"; }
    std::string statusName() const { return statusFolderName(hostName(), folder + "/"); }
    std::string statusDir() const { return stateRoot() + "/" + statusName(); }
    QJsonObject status() const { return json(readText(statusDir() + "/status.json")); }
    char centre() const { return classify(x->pixel(kWidth / 2, kHeight / 2)); }
    std::string diagnosis()
    {
        return "---- " + name_ + " show's stderr ----\n" + readText(errors()) + "---- units ----\n" +
               manager->systemctl({"status", "--all", "-n", "20", "lumiloop*"}).text;
    }

    TempDir base;
    std::unique_ptr<XServer> x;
    std::unique_ptr<UserManager> manager;
    UserManager::Start started = UserManager::Start::Failed;
    std::string folder, unit;

private:
    std::string name_;
};

std::string fleetTool()
{
    return "/usr/bin/lumiloop-fleet";
}

// The row of lumiloop-fleet's table for a screen, or empty.
std::string rowOf(const std::string& table, const std::string& screen)
{
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(screen + " ", 0) == 0) return line;
    return "";
}

bool skipWithoutRoot()
{
    return geteuid() != 0;
}

}  // namespace

TEST(Fleet, TwoScreensReachTheOfficeWithWhatTheyShowTheirFailuresAndTheirSilence)
{
    if (skipWithoutRoot()) GTEST_SKIP() << "a user manager needs root";
    // The blue screen draws through OpenGL (Mesa's llvmpipe in Xvfb), whose picture is the sink's.
    Screen red("screen-red", "2000", true), blue("screen-blue", "2000", true, "gpu");
    if (red.started == UserManager::Start::Unsupported)
        GTEST_SKIP() << "this machine cannot run a systemd user manager: " << readText(red.manager->log());
    ASSERT_EQ(red.started, UserManager::Start::Ready) << readText(red.manager->log());
    ASSERT_EQ(blue.started, UserManager::Start::Ready) << readText(blue.manager->log());
    makeSegmentedClip(red.folder + "/red.avi", {{'R', 3.0}}, 160, 120);
    makeSegmentedClip(blue.folder + "/blue.avi", {{'B', 3.0}}, 160, 120);

    // Syncthing as the README sets it up: the office accepts the screens' folders by itself,
    // receive-only, one subfolder each below one folder.
    TempDir office;
    const std::string fleet = office.path() + "/fleet";
    fs::create_directories(fleet);
    Syncthing officeSync(office.path() + "/syncthing", "office");
    Syncthing redSync(red.base.path() + "/syncthing", "screen-red");
    Syncthing blueSync(blue.base.path() + "/syncthing", "screen-blue");
    ASSERT_FALSE(HasFailure());
    officeSync.expectRest("PATCH", "/rest/config/defaults/folder",
                          QJsonObject{{"path", QString::fromStdString(fleet)}, {"type", "receiveonly"}});
    officeSync.addDevice(redSync, true);
    officeSync.addDevice(blueSync, true);
    for (auto [screen, sync] : {std::pair{&red, &redSync}, std::pair{&blue, &blueSync}}) {
        sync->addDevice(officeSync, false);
        const std::string label = screen == &red ? "screen-red" : "screen-blue";
        sync->expectRest("POST", "/rest/config/folders",
                         QJsonObject{{"id", QString::fromStdString("lumiloop-status-" + label)},
                                     {"label", QString::fromStdString(label)},
                                     {"path", QString::fromStdString(screen->stateRoot())},
                                     {"type", "sendonly"},
                                     {"fsWatcherDelayS", 1},
                                     {"devices", QJsonArray{QJsonObject{{"deviceID", QString::fromStdString(officeSync.id())}}}}});
    }
    ASSERT_FALSE(HasFailure());

    red.start();
    blue.start();
    const auto started = Clock::now();
    ASSERT_TRUE(waitUntil(60s, [&] { return red.centre() == 'R' && blue.centre() == 'B'; }))
        << red.diagnosis() << blue.diagnosis();

    // Within two minutes the office holds both screens' folders, each where its label says.
    const std::string redAtOffice = fleet + "/screen-red/" + red.statusName();
    const std::string blueAtOffice = fleet + "/screen-blue/" + blue.statusName();
    // Each with its picture, and the status that says what the picture shows.
    const auto arrived = [](const std::string& atOffice) {
        return fs::exists(atOffice + "/screen.jpg") &&
               !json(readText(atOffice + "/status.json"))["picture"].toObject()["clip"].toString().isEmpty();
    };
    ASSERT_TRUE(waitUntil(120s, [&] { return arrived(redAtOffice) && arrived(blueAtOffice); }))
        << "the office did not receive both screens' folders\n---- office ----\n"
        << officeSync.log() << "---- red ----\n" << redSync.log();
    std::cout << "[ figure ] both status folders at the office "
              << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count()
              << " s after the shows were started\n";

    // The status names the clip each screen shows, and the picture shows its colour.
    for (auto [screen, atOffice, clip, colour] :
         {std::tuple{&red, redAtOffice, "red.avi", 'R'}, std::tuple{&blue, blueAtOffice, "blue.avi", 'B'}}) {
        const QJsonObject status = json(readText(atOffice + "/status.json"));
        EXPECT_EQ(str(status["on_screen"].toObject()["clip"]), clip) << readText(atOffice + "/status.json");
        EXPECT_EQ(screen->centre(), colour) << "the screen does not show the clip its status names";
        EXPECT_EQ(str(status["host"]), hostName());
        EXPECT_EQ(str(status["show"]), screen->folder + "/");
        EXPECT_EQ(status["clips"].toInt(), 1);
        EXPECT_EQ(str(status["picture"].toObject()["clip"]), clip);
        const Image picture = decode(atOffice + "/screen.jpg", kWidth, kHeight);
        EXPECT_EQ(centreOf(picture), colour) << "the picture does not show the screen's clip";
        EXPECT_GT(countColour(picture, colour), picture.pixels.size() * 9 / 10);
    }
    const Output first = capture({fleetTool(), "--silent-after", "40s", fleet});
    EXPECT_EQ(first.code, 0) << first.text;
    EXPECT_NE(rowOf(first.text, red.statusName()).find(" playing "), std::string::npos) << first.text;
    EXPECT_NE(rowOf(first.text, blue.statusName()).find(" playing "), std::string::npos) << first.text;

    // A damaged clip at one screen: in its failures, with the journal's line, and failing in the table.
    const std::string broken = blue.folder + "/damaged.avi";
    writeFile(broken, std::string(64 * 1024, '\0'));
    const auto damaged = Clock::now();
    std::string table;
    ASSERT_TRUE(waitUntil(120s, [&] {
        table = capture({fleetTool(), "--silent-after", "40s", fleet}).text;
        const std::string row = rowOf(table, blue.statusName());
        return row.find(" failing ") != std::string::npos && row.find("damaged.avi") != std::string::npos;
    })) << table << blue.diagnosis();
    std::cout << "[ figure ] a damaged clip at a screen failing in the office's table after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - damaged).count()
              << " ms (status minute 2 s, Syncthing watcher delay 1 s)\n";
    EXPECT_NE(rowOf(table, red.statusName()).find(" playing "), std::string::npos) << table;
    const QJsonArray failures = json(readText(blueAtOffice + "/status.json"))["failures"].toArray();
    ASSERT_EQ(failures.size(), 1) << readText(blueAtOffice + "/status.json");
    EXPECT_EQ(str(failures[0].toObject()["clip"]), "damaged.avi");
    const std::string message = str(failures[0].toObject()["message"]);
    EXPECT_NE(message.find(broken), std::string::npos) << message;
    EXPECT_NE(readText(blue.errors()).find("lumiloop: " + message + "\n"), std::string::npos)
        << "the failure is not the journal's line: " << message << "\n" << readText(blue.errors());

    // The contact sheet, as headless Chromium draws it from the disk: both pictures.
    const std::string page = office.path() + "/sheet.html";
    const Output sheet = capture({fleetTool(), "--silent-after", "40s", "--html", page, fleet});
    EXPECT_EQ(sheet.code, 1) << sheet.text;  // one screen fails
    ASSERT_TRUE(fs::exists(page)) << sheet.text;
    const std::string shot = office.path() + "/sheet.png";
    const Output drawn = capture({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                  "--disable-background-networking", "--disable-component-update", "--hide-scrollbars",
                                  "--user-data-dir=" + office.path() + "/chromium", "--window-size=1000,800",
                                  "--screenshot=" + shot, "file://" + page},
                                 120s);
    ASSERT_TRUE(fs::exists(shot)) << drawn.text;
    if (const char* folder = std::getenv("LUMILOOP_TEST_SHOTS"); folder && *folder) {
        fs::create_directories(folder);
        fs::copy_file(shot, std::string(folder) + "/fleet-contact-sheet.png", fs::copy_options::overwrite_existing);
    }
    const Image screenshot = decode(shot, 1000, 800);
    // Each picture is 320 px wide: a red and a blue area of most of that.
    EXPECT_GT(countColour(screenshot, 'R'), 320u * 200) << "the red screen's picture is not on the page";
    EXPECT_GT(countColour(screenshot, 'B'), 320u * 200) << "the blue screen's picture is not on the page";

    // A screen whose show is stopped is silent once its status is older than the threshold.
    red.stop();
    const auto stopped = Clock::now();
    ASSERT_TRUE(waitUntil(120s, [&] {
        table = capture({fleetTool(), "--silent-after", "40s", fleet}).text;
        return rowOf(table, red.statusName()).find(" silent since ") != std::string::npos;
    })) << table;
    const auto written = QDateTime::fromString(json(readText(redAtOffice + "/status.json"))["written"].toString(), Qt::ISODate);
    EXPECT_GE(QDateTime::currentDateTime().toMSecsSinceEpoch() - written.toMSecsSinceEpoch(), 40'000)
        << "silent before the threshold: " << table;
    std::cout << "[ figure ] a stopped show silent in the office's table "
              << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - stopped).count()
              << " s after the stop (threshold 40 s after its last status)\n";
    EXPECT_NE(rowOf(table, blue.statusName()).find(" failing "), std::string::npos) << table;
    std::cout << table;
}

// Ten "minutes" of a show of half-second clips, the minute shortened to 6 s: the status and the
// play log are each written at most 11 times and the picture at most 3, the play log holds every
// clip that came on screen, and nothing is written into the show folder.
TEST(Fleet, AShowOfShortClipsWritesLittleAndLogsEveryClip)
{
    if (skipWithoutRoot()) GTEST_SKIP() << "a user manager needs root";
    constexpr auto kMinute = 6s;
    Screen screen("screen", "6000", false);
    if (screen.started == UserManager::Start::Unsupported)
        GTEST_SKIP() << "this machine cannot run a systemd user manager: " << readText(screen.manager->log());
    ASSERT_EQ(screen.started, UserManager::Start::Ready) << readText(screen.manager->log());
    const std::string colours = "RGBY";
    for (size_t i = 0; i < colours.size(); ++i)
        makeSegmentedClip(screen.folder + "/" + std::to_string(i) + "-" + colours[i] + ".avi", {{colours[i], 0.5}}, 160, 120);

    screen.start();
    ASSERT_TRUE(waitUntil(60s, [&] { return fs::exists(screen.statusDir() + "/status.json"); })) << screen.diagnosis();
    ASSERT_TRUE(waitUntil(30s, [&] { return screen.centre() != 'M' && screen.centre() != '?'; }));

    // From the first status on: inotify on the status folder and on the show folder.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int statusWatch = inotify_add_watch(fd, screen.statusDir().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE);
    const int showWatch = inotify_add_watch(
        fd, screen.folder.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB | IN_CLOSE_WRITE);
    ASSERT_GE(statusWatch, 0);
    ASSERT_GE(showWatch, 0);
    const auto logBefore = fs::exists(screen.statusDir() + "/play.log") ? fs::file_size(screen.statusDir() + "/play.log") : 0;
    std::map<std::string, int> writes;
    std::vector<std::string> inShowFolder;
    std::map<std::string, uintmax_t> sizes;
    const auto readEvents = [&] {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) return;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = event->len ? event->name : "";
                if (event->wd == showWatch) {
                    inShowFolder.push_back(name);
                } else if ((name == "status.json" || name == "screen.jpg") && (event->mask & IN_MOVED_TO)) {
                    ++writes[name];
                    std::error_code ec;
                    sizes[name] = std::max(sizes[name], fs::file_size(screen.statusDir() + "/" + name, ec));
                } else if (name == "play.log" && (event->mask & IN_CLOSE_WRITE)) {
                    ++writes[name];
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    };

    // The clips that come on screen, as the screen shows them: each is a colour of its own.
    std::string seen;
    const auto begin = Clock::now();
    while (Clock::now() - begin < 10 * kMinute) {
        const char c = screen.centre();
        if (colours.find(c) != std::string::npos && (seen.empty() || seen.back() != c)) seen += c;
        readEvents();
        std::this_thread::sleep_for(20ms);
    }
    readEvents();
    // The stop appends the last entries.
    screen.stop();
    readEvents();
    close(fd);

    EXPECT_LE(writes["status.json"], 11);
    EXPECT_LE(writes["screen.jpg"], 3);
    // The stop's append comes on top of the ten minutes' batches.
    EXPECT_LE(writes["play.log"], 12);
    EXPECT_GE(writes["status.json"], 8) << "the status was not kept up to date";
    EXPECT_GE(writes["screen.jpg"], 1);
    EXPECT_GE(writes["play.log"], 8);
    EXPECT_TRUE(inShowFolder.empty()) << "written in the show folder: " << inShowFolder.front();

    // Every clip seen on screen is in the play log, in the show's order, none left out.
    std::istringstream log(readText(screen.statusDir() + "/play.log"));
    std::string logged;
    double shown = 0;
    for (std::string line; std::getline(log, line);) {
        const auto tab = line.find('\t');
        const auto tab2 = line.find('\t', tab + 1);
        ASSERT_NE(tab2, std::string::npos) << line;
        const std::string clip = line.substr(tab2 + 1);
        logged += clip.substr(clip.find('-') + 1, 1);
        shown += std::stod(line.substr(tab + 1, tab2 - tab - 1));
    }
    ASSERT_GT(seen.size(), 60u) << "the screen did not show the clips: " << screen.diagnosis();
    for (size_t i = 1; i < logged.size(); ++i)
        ASSERT_EQ(colours[(colours.find(logged[i - 1]) + 1) % colours.size()], logged[i])
            << "the play log leaves out a clip at entry " << i << ": " << logged;
    // What the screen showed from the first status on is in the log, in its order.
    size_t at = 0;
    bool inOrder = true;
    for (const char c : seen) {
        const size_t found = logged.find(c, at);
        if (found == std::string::npos) {
            inOrder = false;
            break;
        }
        at = found + 1;
    }
    EXPECT_TRUE(inOrder) << "seen on screen: " << seen << "\nlogged: " << logged;
    EXPECT_GE(logged.size() + 1, seen.size());

    const auto logBytes = fs::file_size(screen.statusDir() + "/play.log") - logBefore;
    const double perLine = static_cast<double>(logBytes) / static_cast<double>(std::max<size_t>(seen.size(), 1));
    // An hour of the real minute: 60 statuses, 12 pictures, the play log's lines of the clips.
    const double statusPerHour = 60.0 * static_cast<double>(sizes["status.json"]);
    const double picturePerHour = 12.0 * static_cast<double>(sizes["screen.jpg"]);
    std::cout << "[ figure ] writes in 10 minutes (minute 6 s): status " << writes["status.json"] << ", picture "
              << writes["screen.jpg"] << ", play log " << writes["play.log"] << "; status " << sizes["status.json"]
              << " B, picture " << sizes["screen.jpg"] << " B, play log " << perLine << " B a clip\n"
              << "[ figure ] bytes an hour: status " << statusPerHour << ", picture " << picturePerHour
              << ", play log at 0.5 s clips " << perLine * 7200 << ", at 15 s clips " << perLine * 240 << "\n"
              << "[ figure ] clips seen " << seen.size() << ", logged " << logged.size() << ", shown " << shown << " s\n";
}
