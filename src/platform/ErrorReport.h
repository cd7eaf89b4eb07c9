// The default error report: one modal box at a time, later errors added to the box that is up,
// and each distinct error shown once.
#pragma once

#include <QPointer>
#include <QSet>
#include <QStringList>

class QMessageBox;

class ErrorReport {
public:
    // Queues the text for display once the caller's handler has returned, so the handler's
    // timer keeps running while the box is up.
    static void post(const std::string& text);

private:
    static void show(const QString& text);
    static QPointer<QMessageBox> box_;
    static QStringList lines_;
    static QSet<QString> reported_;
};
