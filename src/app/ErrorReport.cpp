// SPDX-License-Identifier: GPL-2.0-or-later
// The failure report: a modal box for a show started by hand, a banner under the service.
#include "app/ErrorReport.h"

#include "app/FailureBanner.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QWidget>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

// A run of this many characters without a space gets places where a line may break: after
// each "/" and, within long names, every kLongRun characters.
constexpr qsizetype kLongRun = 40;
// At most this many failures are kept for the box that is up; older ones are only counted.
constexpr qsizetype kKeptLines = 200;
// Room left between the box and the screen's edges.
constexpr int kScreenMargin = 16;

const QChar kBreak(0x200B);  // zero-width space: a line may break here, nothing is shown

}  // namespace

QString ErrorReport::breakable(const QString& line)
{
    QString out;
    qsizetype runStart = 0;
    while (runStart < line.size()) {
        qsizetype runEnd = runStart;
        while (runEnd < line.size() && !line.at(runEnd).isSpace()) ++runEnd;
        // Short words keep their exact text; only long runs get break points.
        const bool longRun = runEnd - runStart > kLongRun;
        qsizetype sinceBreak = 0;
        for (qsizetype i = runStart; i < runEnd; ++i) {
            out.append(line.at(i));
            if (longRun && (line.at(i) == QLatin1Char('/') || ++sinceBreak >= kLongRun)) {
                out.append(kBreak);
                sinceBreak = 0;
            }
        }
        while (runEnd < line.size() && line.at(runEnd).isSpace()) out.append(line.at(runEnd++));
        runStart = runEnd;
    }
    return out;
}

QString ErrorReport::compose(const QStringList& failures, qsizetype shown)
{
    shown = std::clamp<qsizetype>(shown, 1, failures.size());
    QStringList text;
    const qsizetype left = failures.size() - shown;
    if (left > 0) text.append(QStringLiteral("... %1 earlier errors not listed").arg(left));
    for (qsizetype i = left; i < failures.size(); ++i) text.append(breakable(failures.at(i)));
    return text.join(QLatin1Char('\n'));
}

ErrorReport::ErrorReport(std::string title, QWidget* window, Mode mode)
    : title_(QString::fromStdString(title)), window_(window)
{
    if (mode == Mode::Banner && window) banner_ = std::make_unique<FailureBanner>(*window);
}

ErrorReport::~ErrorReport() = default;

void ErrorReport::report(const std::string& text, const std::string& detail)
{
    const QString line = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
    const QString more = QString::fromLocal8Bit(detail.data(), static_cast<qsizetype>(detail.size()));
    // A box shown from inside a timer's slot would stop that timer until it closes. Queued on
    // this object: a report that goes away takes what it queued with it.
    QMetaObject::invokeMethod(this, [this, line, more] { show(line, more); }, Qt::QueuedConnection);
}

void ErrorReport::show(const QString& text, const QString& detail)
{
    // A clip that keeps failing is reported once, not on every round of the show: a box
    // that comes back each time it is confirmed would never leave an unattended screen.
    if (reported_.contains(text)) return;
    reported_.insert(text);
    // Standard error is what a service's journal keeps: the same failure, once, on one line,
    // so an unattended screen's failing clips can be found without looking at it.
    QString line = detail.isEmpty() ? text : text + QStringLiteral(" (") + detail + QLatin1Char(')');
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "lumiloop: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    if (banner_) {
        banner_->add(breakable(text));
        return;
    }
    showBox(text);
}

void ErrorReport::showBox(const QString& text)
{
    if (box_) {
        // A box is up (its modal loop is running further down this stack): add the new
        // failure to it instead of stacking boxes.
        lines_.append(text);
        if (lines_.size() > kKeptLines) lines_.remove(0, lines_.size() - kKeptLines);
        ++addedSinceFit_;
        if (!fitQueued_) {
            fitQueued_ = true;
            QTimer::singleShot(0, box_, [this] {
                fitQueued_ = false;
                fit();
            });
        }
        return;
    }
    lines_ = QStringList{text};
    shown_ = 0;
    addedSinceFit_ = 1;
    fitQueued_ = false;
    QMessageBox box(QMessageBox::Critical, title_, compose(lines_, 1), QMessageBox::Ok, window_);
    box_ = &box;
    // Once the box is up and has its real size.
    QTimer::singleShot(0, &box, [this] { fit(); });
    box.exec();
    lines_.clear();
}

void ErrorReport::fit()
{
    QMessageBox* box = box_;
    if (!box) return;
    const QScreen* screen = box->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    // Drop the oldest failures until the box, OK button included, fits on its screen. A new
    // failure can only push one more out, so start from what fitted last time plus the new ones.
    // Each try lays the box out: step down by doubling steps, then halve the last step's range.
    const auto fits = [&](qsizetype shown) {
        box->setText(compose(lines_, shown));
        box->adjustSize();
        return area.isEmpty() || shown == 1 || box->frameGeometry().height() <= area.height() - 2 * kScreenMargin;
    };
    qsizetype most = std::min(shown_ + std::max<qsizetype>(addedSinceFit_, 1), lines_.size());
    addedSinceFit_ = 0;
    qsizetype step = 1;
    while (!fits(most)) {
        // Too many: the answer lies in [least, most - 1].
        const qsizetype least = std::max<qsizetype>(1, most - step);
        if (fits(least)) {
            qsizetype low = least, high = most - 1;
            while (low < high) {
                const qsizetype middle = low + (high - low + 1) / 2;
                if (fits(middle))
                    low = middle;
                else
                    high = middle - 1;
            }
            most = low;
            fits(most);  // leaves the box laid out for it
            break;
        }
        most = least - 1;
        step *= 2;
    }
    shown_ = most;
    if (area.isEmpty()) return;
    // The box grows as failures are added: keep it centred on its screen, never past an edge.
    QRect frame = box->frameGeometry();
    frame.moveCenter(area.center());
    frame.moveTop(std::max(frame.top(), area.top()));
    frame.moveLeft(std::max(frame.left(), area.left()));
    box->move(frame.topLeft());
}
