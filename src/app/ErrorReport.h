// SPDX-License-Identifier: GPL-2.0-or-later
// The program's failure report, made by whoever builds the window: each distinct failure once,
// written once to standard error (the service's journal) and shown to the person at the screen,
// in one of two ways.
// - Box: a person started the show by hand (the portable way). One modal box at a time, later
//   failures added to the box that is up, the box kept whole on the screen.
// - Banner: the package's service runs the show and nobody stands at the screen: the failures
//   show in a banner over the bottom of the picture, which leaves by itself (FailureBanner), and
//   the journal's line also says what else is known of the failure.
#pragma once

#include "app/HandlerGuard.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <memory>
#include <string>

class FailureBanner;
class QMessageBox;
class QWidget;

class ErrorReport : public QObject, public FailureSink {
public:
    enum class Mode { Box, Banner };

    // The box has this title; box and banner belong to `window`, which must outlive the report
    // (the banner needs one: without a window, failures go to the box).
    ErrorReport(std::string title, QWidget* window, Mode mode);
    ~ErrorReport() override;
    ErrorReport(const ErrorReport&) = delete;
    ErrorReport& operator=(const ErrorReport&) = delete;

    // Queues the failure for display once the caller's handler has returned, so the handler's
    // timer keeps running while the box is up.
    void report(const std::string& text, const std::string& detail = {}) override;

    // The box's text for these failures, oldest first: as many of the latest as `shown`, after
    // a line that counts the earlier ones left out, each long name made breakable so that the
    // box can wrap it instead of growing past the screen's edge.
    static QString compose(const QStringList& failures, qsizetype shown);
    // The text with places where a line may break in runs too long for a line.
    static QString breakable(const QString& line);

private:
    void show(const QString& text, const QString& detail);
    void showBox(const QString& text);
    // Shows as many of the latest failures as fit on the box's screen, and centres the box.
    void fit();

    const QString title_;
    QPointer<QWidget> window_;
    std::unique_ptr<FailureBanner> banner_;
    QPointer<QMessageBox> box_;
    QStringList lines_;
    QSet<QString> reported_;
    qsizetype shown_ = 0;  // how many of the latest failures the box lists
    // Failures added to the box since it was last fitted, and whether a fit is on its way: many
    // failures at once (a folder of broken copies) are laid out once, not once each.
    qsizetype addedSinceFit_ = 0;
    bool fitQueued_ = false;
};
