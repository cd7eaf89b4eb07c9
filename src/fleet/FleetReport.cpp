// SPDX-License-Identifier: GPL-2.0-or-later
// The office's view of its screens; see FleetReport.h.
#include "fleet/FleetReport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace {

const QString kStatusFile = QStringLiteral("status.json");
// Levels searched below the folder given: with 3, dir/a/b/c is still looked at and dir/a/b/c/d is
// not.
constexpr int kDepth = 3;
// A status file is a few kilobytes and a picture a few tens; more is not a screen's.
constexpr qint64 kMaxStatusBytes = 1 << 20;
constexpr qint64 kMaxPictureBytes = 2 << 20;
constexpr int kShownFailures = 3;

// Appends a folder before its children, and the children by name, so the order found is the same
// on each run over the same tree. A folder with a status file is still searched further down. The
// depth also ends a walk through a link that points back up the tree.
void findStatusFolders(const QString& dir, int depth, QStringList& found)
{
    if (QFileInfo(dir + "/" + kStatusFile).isFile()) found.append(dir);
    if (depth == 0) return;
    const QStringList children = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& child : children) {
        // .stfolder, .stversions and other hidden folders are the sync's, not screens.
        if (child.startsWith('.')) continue;
        findStatusFolders(dir + "/" + child, depth - 1, found);
    }
}

// Judges by the first bytes, not by the file's name. fleetPage writes the result into the page
// without escaping it, so it must stay one of these fixed strings, or empty for anything else.
QString pictureType(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xD8\xFF")) return QStringLiteral("image/jpeg");
    if (bytes.startsWith("\x89PNG\r\n\x1A\n")) return QStringLiteral("image/png");
    return {};
}

// A plain file name of the status folder: no path, nothing hidden.
bool plainName(const QString& name)
{
    return !name.isEmpty() && !name.contains('/') && !name.contains('\\') && !name.startsWith('.');
}

// Text from a screen, fit for one cell of a terminal line: control characters (which could move
// the cursor or recolour the terminal) become "?".
QString cell(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // One character replaces one character, so "a\nb" becomes "a?b" and a line break in a name
    // cannot split a table row.
    for (const QChar c : text) out += (c.category() == QChar::Other_Control || c == QChar(0x7F)) ? QChar('?') : c;
    return out;
}

QString officeTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// A time a screen wrote (ISO 8601 with its offset), in the office's local time.
QString shownTime(const QString& iso)
{
    // A text that does not parse, an empty one included, comes back as it was written. The result
    // can therefore be any text from the status file, and callers must still escape it.
    const QDateTime t = QDateTime::fromString(iso, Qt::ISODate);
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : iso;
}

QString stateClass(const ScreenReport& s)
{
    // Comes before the switch because readScreen sets the state only for a status it could read.
    // The words returned here are also the class names in fleetPage's style rules and the text
    // stateText shows, so a change to one has to be made in all three.
    if (!s.readable) return QStringLiteral("unreadable");
    switch (s.state) {
    case ScreenState::Playing: return QStringLiteral("playing");
    case ScreenState::Failing: return QStringLiteral("failing");
    case ScreenState::Silent: return QStringLiteral("silent");
    }
    return {};
}

// Sets readable only once the file has opened, kept to its size limit, parsed as a JSON object and
// given a valid time. Each earlier return leaves its reason in problem, which the table and the
// page show in place of the details.
ScreenReport readScreen(const QString& folder, qint64 nowMs, qint64 silentAfterMs)
{
    ScreenReport s;
    s.folder = folder;
    s.name = QFileInfo(folder).fileName();
    QFile file(folder + "/" + kStatusFile);
    if (!file.open(QIODevice::ReadOnly)) {
        s.problem = file.errorString();
        return s;
    }
    // Asks for one byte more than allowed, so that a file over the limit shows itself without
    // being read whole: 1048576 bytes pass, 1048577 are refused.
    const QByteArray bytes = file.read(kMaxStatusBytes + 1);
    if (bytes.size() > kMaxStatusBytes) {
        s.problem = QStringLiteral("status file too large");
        return s;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // On a document that is not an object, object() is empty and the time comes out invalid, so
    // this can run before the check below.
    const QDateTime written = QDateTime::fromString(document.object().value("written").toString(), Qt::ISODate);
    if (!document.isObject() || !written.isValid()) {
        s.problem = document.isObject() ? QStringLiteral("no time written") : error.errorString();
        return s;
    }
    const QJsonObject status = document.object();
    s.readable = true;
    s.writtenMs = written.toMSecsSinceEpoch();
    // From here on a missing key, or a value of another type, reads as an empty text or 0 and does
    // not make the screen unreadable.
    s.host = status.value("host").toString();
    s.show = status.value("show").toString();
    s.version = status.value("version").toString();
    s.runningSince = status.value("running_since").toString();
    s.clips = status.value("clips").toInteger();
    const QJsonObject onScreen = status.value("on_screen").toObject();
    s.clip = onScreen.value("clip").toString();
    s.clipSince = onScreen.value("since").toString();
    s.lastReload = status.value("last_reload").toString();
    for (const QJsonValue& f : status.value("failures").toArray()) {
        const QJsonObject o = f.toObject();
        s.failures.push_back({o.value("clip").toString(), o.value("message").toString(), o.value("since").toString()});
    }
    // Has to follow the reading of the failures and the clip, since the state depends on both. An
    // empty clip counts as nothing on the screen.
    s.state = screenState(s.writtenMs, nowMs, silentAfterMs, s.failures.size(), !s.clip.isEmpty());

    const QJsonObject picture = status.value("picture").toObject();
    const QString pictureFile = picture.value("file").toString();
    // The name comes from the status file and is joined to the folder's path: "shot.jpg" is taken,
    // "../shot.jpg" is not. A status without a picture gives an empty name, which is refused here
    // too.
    if (plainName(pictureFile)) {
        QFile image(folder + "/" + pictureFile);
        if (image.open(QIODevice::ReadOnly) && image.size() <= kMaxPictureBytes) {
            const QByteArray data = image.readAll();
            s.pictureType = pictureType(data);
            // The bytes are kept only with a type that was recognised, so a picture that is not
            // empty has a type. fleetPage relies on this when it builds the image's address.
            if (!s.pictureType.isEmpty()) s.picture = data;
        }
        // Filled in even when the image could not be used, which is why fleetPage looks at the
        // picture itself before it writes the caption.
        s.pictureClip = picture.value("clip").toString();
        s.pictureTaken = picture.value("taken").toString();
    }
    return s;
}

}  // namespace

std::vector<ScreenReport> readFleet(const QString& dir, qint64 nowMs, qint64 silentAfterMs)
{
    QStringList folders;
    // cleanPath drops a trailing slash. With it left on, a status file directly in dir would give
    // a screen with an empty name, as the name is the last part of the path.
    findStatusFolders(QDir::cleanPath(dir), kDepth, folders);
    std::vector<ScreenReport> screens;
    for (const QString& folder : folders) screens.push_back(readScreen(folder, nowMs, silentAfterMs));
    // Screens of the same name under different parents keep the order in which they were found.
    // The comparison is by character code, so "B" comes before "a".
    std::stable_sort(screens.begin(), screens.end(),
                     [](const ScreenReport& a, const ScreenReport& b) { return a.name < b.name; });
    return screens;
}

QString stateText(const ScreenReport& screen)
{
    // An unreadable screen has no time written, so it must not reach the line that prints one.
    if (!screen.readable) return QStringLiteral("unreadable");
    if (screen.state == ScreenState::Silent) return QStringLiteral("silent since ") + officeTime(screen.writtenMs);
    return stateClass(screen);
}

// Builds the rows as text first and pads them in a second pass, because a column's width is known
// only when its longest cell is.
QString fleetTable(const std::vector<ScreenReport>& screens)
{
    const QStringList header{QStringLiteral("SCREEN"), QStringLiteral("STATE"), QStringLiteral("ON SCREEN"),
                             QStringLiteral("FAILURES")};
    std::vector<QStringList> rows{header};
    for (const ScreenReport& s : screens) {
        QString failures;
        if (!s.readable) {
            failures = s.problem;
        } else if (!s.failures.empty()) {
            QStringList clips;
            for (std::size_t i = 0; i < s.failures.size() && i < kShownFailures; ++i) clips.append(s.failures[i].clip);
            // Five failures in clips a to e read "5 (a, b, c, ...)": the number counts them all,
            // the names stop at three.
            if (s.failures.size() > kShownFailures) clips.append(QStringLiteral("..."));
            failures = QString::number(s.failures.size()) + " (" + clips.join(", ") + ")";
        }
        // Text from the screens is cleaned before the widths are measured. The state needs no
        // cleaning, being made of fixed words and a time formatted here.
        rows.push_back({cell(s.name), stateText(s), cell(s.clip.isEmpty() ? QStringLiteral("-") : s.clip), cell(failures)});
    }
    std::vector<qsizetype> widths(header.size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    QString text;
    for (const QStringList& row : rows) {
        QString line;
        // Each column but the last is padded to its longest cell plus two spaces: "SCREEN" over
        // shorter names makes a column of 8.
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        // Trailing spaces of an empty last cell.
        while (line.endsWith(' ')) line.chop(1);
        text += line + '\n';
    }
    return text;
}

QByteArray fleetPage(const std::vector<ScreenReport>& screens, const QString& dir, qint64 nowMs)
{
    // Text from a status file, a folder's name or an error passes through this before it enters
    // the page. What goes in without it is a fixed word, a number or base64. Double quotes are
    // escaped as well, which the alt attribute needs.
    const auto e = [](const QString& s) { return s.toHtmlEscaped(); };
    QString html;
    html += QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"refresh\" content=\"60\">\n<title>Lumiloop screens</title>\n<style>\n"
        "body{font-family:sans-serif;margin:1em;background:#eee;color:#222}\n"
        ".sheet{display:flex;flex-wrap:wrap;gap:12px}\n"
        ".screen{background:#fff;border:4px solid #888;width:320px;padding:0 0 6px 0;font-size:13px}\n"
        ".screen.playing{border-color:#2a2}.screen.failing{border-color:#d80}.screen.silent,.screen.unreadable{border-color:#c22}\n"
        ".screen img{display:block;width:320px;height:auto;background:#000}\n"
        ".nopicture{width:320px;height:180px;background:#444;color:#ccc;display:flex;align-items:center;justify-content:center}\n"
        ".screen p{margin:4px 8px;overflow-wrap:anywhere}\n.state{font-weight:bold}\n"
        "</style>\n</head>\n<body>\n");
    // nowMs should be the time that was given to readFleet, or the "as of" here would not match
    // the states shown below it.
    html += "<h1>Lumiloop screens</h1>\n<p>" + QString::number(screens.size()) + " screens in " + e(dir) + ", as of " +
            e(officeTime(nowMs)) + ".</p>\n<div class=\"sheet\">\n";
    for (const ScreenReport& s : screens) {
        html += "<div class=\"screen " + stateClass(s) + "\">\n";
        if (!s.picture.isEmpty()) {
            // The image is embedded in the page, so the page needs no other file beside it and can
            // be moved on its own.
            html += "<img alt=\"" + e(s.name) + "\" src=\"data:" + s.pictureType + ";base64," +
                    QString::fromLatin1(s.picture.toBase64()) + "\">\n";
        } else {
            html += "<div class=\"nopicture\">no picture</div>\n";
        }
        html += "<p><b>" + e(s.name) + "</b></p>\n<p class=\"state\">" + e(stateText(s)) + "</p>\n";
        if (!s.readable) {
            html += "<p>" + e(s.problem) + "</p>\n";
        } else {
            // The parentheses are needed: + binds more tightly than ?:, so without them the
            // condition would take in the text before it.
            html += "<p>On screen: " + (s.clip.isEmpty() ? QStringLiteral("nothing") : e(s.clip) + " since " + e(shownTime(s.clipSince))) +
                    "</p>\n";
            if (!s.picture.isEmpty() && !s.pictureClip.isEmpty())
                html += "<p>Picture: " + e(s.pictureClip) + " at " + e(shownTime(s.pictureTaken)) + "</p>\n";
            html += "<p>" + QString::number(s.clips) + (s.clips == 1 ? " clip; " : " clips; ") + e(s.host) + ": " +
                    e(s.show) + "</p>\n";
            html += "<p>Running since " + e(shownTime(s.runningSince)) + ", version " + e(s.version) + "</p>\n";
            if (!s.lastReload.isEmpty()) html += "<p>Last reload " + e(shownTime(s.lastReload)) + "</p>\n";
            // Takes the way through ISO text to get shownTime's form, with seconds, like the other
            // times of the sheet; officeTime stops at minutes.
            html += "<p>Status written " + e(shownTime(QDateTime::fromMSecsSinceEpoch(s.writtenMs).toString(Qt::ISODate))) + "</p>\n";
            for (const ScreenReport::Failure& f : s.failures)
                html += "<p class=\"failure\">Failed since " + e(shownTime(f.since)) + ": " + e(f.message) + "</p>\n";
        }
        html += "</div>\n";
    }
    html += "</div>\n</body>\n</html>\n";
    // The encoding has to match the charset named in the page's head.
    return html.toUtf8();
}
