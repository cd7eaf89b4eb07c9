// SPDX-License-Identifier: GPL-2.0-or-later
// The default error report: one modal box at a time, later errors added to the box that is up,
// each distinct error shown once (and written once to standard error), and the box kept whole
// on the screen.
#pragma once

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <string>

class QMessageBox;
class QWidget;

class ErrorReport {
public:
    // Queues the text for display once the caller's handler has returned, so the handler's
    // timer keeps running while the box is up; the box has this title and belongs to this window.
    static void post(const std::string& text, const std::string& title, QWidget* window);

private:
    // The box's text for these failures, oldest first: as many of the latest as `shown`, after
    // a line that counts the earlier ones left out, each long name made breakable so that the
    // box can wrap it instead of growing past the screen's edge.
    static QString compose(const QStringList& failures, qsizetype shown);
    static void show(const QString& text, const QString& title, QWidget* window);
    // Shows as many of the latest failures as fit on the box's screen, and centres the box.
    static void fit();
    static QPointer<QMessageBox> box_;
    static QStringList lines_;
    static QSet<QString> reported_;
    static qsizetype shown_;  // how many of the latest failures the box lists
};
