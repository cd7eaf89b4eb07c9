// SPDX-License-Identifier: GPL-2.0-or-later
// The office's view of its screens: the status folders that the sync has collected below one
// folder, read into rows for a terminal table and a contact sheet (a static HTML page with each
// screen's picture). What a status file says comes from a screen: it is shown as text, never
// taken as markup, a path or a terminal's control sequence.
#pragma once

#include "fleet/ScreenState.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

struct ScreenReport {
    QString name;    // the status folder's name: "<host>_<show folder>"
    QString folder;  // its path
    bool readable = false;
    QString problem;  // why the status could not be read
    ScreenState state = ScreenState::Silent;
    qint64 writtenMs = 0;
    QString host, show, version, runningSince;
    qint64 clips = 0;
    QString clip, clipSince;  // the clip on screen; empty when none
    QString lastReload;
    struct Failure {
        QString clip, message, since;
    };
    std::vector<Failure> failures;
    QByteArray picture;  // the picture file's bytes, when it is a JPEG or PNG of a sensible size
    QString pictureType;  // its MIME type
    QString pictureClip, pictureTaken;
};

// Every status folder up to three levels below `dir` (dot-folders skipped), in name order.
std::vector<ScreenReport> readFleet(const QString& dir, qint64 nowMs, qint64 silentAfterMs);

// "playing", "failing", "silent since 2027-01-02 03:04", "unreadable".
QString stateText(const ScreenReport& screen);

// One row a screen under a header: screen, state, clip on screen, failures.
QString fleetTable(const std::vector<ScreenReport>& screens);

// A page that any browser opens from the disk: the pictures are inside it.
QByteArray fleetPage(const std::vector<ScreenReport>& screens, const QString& dir, qint64 nowMs);
