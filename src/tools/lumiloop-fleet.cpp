// SPDX-License-Identifier: GPL-2.0-or-later
// At the office: every screen whose status folder the sync has collected, at once, in a table on
// the terminal and on a contact sheet (an HTML page with each screen's picture).
#include "fleet/FleetReport.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdio>

namespace {

// Decided last, once the table and the page are out, so a run that ends with this code has
// delivered both.
constexpr int kExitAttention = 1;  // some screen is failing, silent or unreadable
constexpr int kExitUsage = 2;      // the command itself could not do its job

// Hands back the exit code, so main can report and leave in one statement: return fail(...). It
// writes to stderr, which keeps messages out of a table piped from stdout.
int fail(const QString& text)
{
    std::fprintf(stderr, "lumiloop-fleet: %s\n", text.toLocal8Bit().constData());
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lumiloop-fleet"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMILOOP_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows every Lumiloop screen whose status folder is below DIR (where the sync collects them):\n"
        "a table here (screen; playing, failing or silent since when; the clip on screen; failures)\n"
        "and a contact sheet with each screen's picture, an HTML page that any browser opens from\n"
        "the disk, written beside DIR (DIR.html) unless --html says where.\n"
        "A screen is silent when its status is older than --silent-after (a running show writes it\n"
        "at least every 10 minutes): it is off, hung, or cut from the network.\n"
        "Exit code: 0 every screen plays, 1 some screen is failing, silent or unreadable, 2 the\n"
        "command could not read DIR or write the page. The manual: lumiloop-fleet(1)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption silentAfter(QStringList{QStringLiteral("silent-after")},
                                         QStringLiteral("A screen whose status is older than this is silent (90s, 30m, 2h; default 30m)."),
                                         QStringLiteral("DURATION"), QStringLiteral("30m"));
    const QCommandLineOption htmlPath(QStringList{QStringLiteral("html")},
                                      QStringLiteral("Where the contact sheet goes (default: DIR.html beside DIR)."),
                                      QStringLiteral("FILE"));
    parser.addOption(silentAfter);
    parser.addOption(htmlPath);
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("The folder that holds the screens' status folders."));
    // parse() only reports an error, whereas process() would end the program itself with code 1,
    // which here means that a screen needs attention. In return, help and version have to be
    // handled by hand below, before the check for DIR, so that both work without a folder.
    if (!parser.parse(QCoreApplication::arguments())) return fail(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    // showVersion() prints and ends the process; nothing below runs after it.
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();

    const QStringList args = parser.positionalArguments();
    if (args.size() != 1) return fail(QStringLiteral("name one folder (see --help)"));
    const QFileInfo dirInfo(args.front());
    if (!dirInfo.isDir()) return fail(QStringLiteral("not a folder: ") + args.front());
    // The cleaned path has no trailing slash, which the default page name relies on: "shows/" in
    // /srv becomes /srv/shows, hence /srv/shows.html. With the slash kept, the page would be
    // /srv/shows/.html, inside DIR.
    const QString dir = QDir::cleanPath(dirInfo.absoluteFilePath());
    const auto silentMs = parseDurationMs(parser.value(silentAfter).toStdString());
    if (!silentMs) return fail(QStringLiteral("not a duration: ") + parser.value(silentAfter) + " (write 90s, 30m, 2h)");

    // Read once and given to both readFleet and fleetPage, so the ages and the page share one
    // moment.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const std::vector<ScreenReport> screens = readFleet(dir, now, *silentMs);
    // Printed before the page is attempted: when the page cannot be written, the table is still
    // there and the exit code is 2, whatever the screens' states.
    std::fputs(fleetTable(screens).toLocal8Bit().constData(), stdout);

    // Beside DIR, not in it: DIR is the sync's, and a file of ours there would be a local change.
    QString page = parser.isSet(htmlPath) ? parser.value(htmlPath) : dir + ".html";
    // The root has no name to extend: dir + ".html" would give the hidden file "/.html".
    if (dir == "/" && !parser.isSet(htmlPath)) page = QStringLiteral("/lumiloop-fleet.html");
    QSaveFile file(page);
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failure at any
    // of the three steps leaves an earlier page as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(fleetPage(screens, dir, now)) < 0 || !file.commit())
        return fail(QStringLiteral("cannot write ") + page + ": " + file.errorString());
    std::fprintf(stdout, "\nContact sheet: %s\n", QFileInfo(page).absoluteFilePath().toLocal8Bit().constData());

    // An unreadable screen counts against the result whatever its state says. For an empty list
    // all_of is true, so the exit code is 0.
    const bool allPlaying = std::all_of(screens.begin(), screens.end(), [](const ScreenReport& s) {
        return s.readable && s.state == ScreenState::Playing;
    });
    return allPlaying ? 0 : kExitAttention;
}
