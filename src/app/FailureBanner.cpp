// SPDX-License-Identifier: GPL-2.0-or-later
// The failures of an unattended show, in a banner over the bottom of the picture.
#include "app/FailureBanner.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace {

// Failures kept for the banner; older ones have left the screen's half anyway.
constexpr qsizetype kKeptLines = 50;

}  // namespace

FailureBanner::FailureBanner(QWidget& window, std::chrono::milliseconds shownFor)
    : window_(window), label_(new QLabel(&window)), hideTimer_(new QTimer(this))
{
    label_->setObjectName(QStringLiteral("failureBanner"));
    label_->setWordWrap(true);
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    label_->hide();
    window_.installEventFilter(this);
    hideTimer_->setSingleShot(true);
    hideTimer_->setInterval(static_cast<int>(shownFor.count()));
    connect(hideTimer_, &QTimer::timeout, this, [this] {
        label_->hide();
        lines_.clear();
    });
}

FailureBanner::~FailureBanner()
{
    window_.removeEventFilter(this);
}

void FailureBanner::add(const QString& text)
{
    lines_.append(text);
    if (lines_.size() > kKeptLines) lines_.remove(0, lines_.size() - kKeptLines);
    place();
    label_->show();
    label_->raise();
    hideTimer_->start();
}

bool FailureBanner::visible() const
{
    return label_->isVisible();
}

QString FailureBanner::text() const
{
    return label_->text();
}

// The stick's messages' look: white on a dark band over the bottom of the picture, in type a
// viewer reads from a few metres away.
void FailureBanner::place()
{
    const int height = window_.height();
    const int margin = std::max(8, height / 40);
    QFont font = label_->font();
    font.setPixelSize(std::max(14, height / 24));
    label_->setFont(font);
    label_->setStyleSheet(QStringLiteral("QLabel { background-color: rgba(0, 0, 0, 200); color: white; "
                                         "padding: %1px; border-radius: %2px; }")
                              .arg(margin)
                              .arg(margin / 2));
    const int width = window_.width() - 2 * margin;
    // The latest failures that fit in half the window; a long run of them drops the oldest.
    qsizetype first = 0;
    int textHeight = 0;
    for (;;) {
        label_->setText(lines_.mid(first).join(QLatin1Char('\n')));
        textHeight = label_->heightForWidth(width);
        if (textHeight <= height / 2 || first + 1 >= lines_.size()) break;
        ++first;
    }
    textHeight = std::min(textHeight, height / 2);
    label_->setGeometry(margin, height - textHeight - margin, width, textHeight);
}

bool FailureBanner::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &window_ && event->type() == QEvent::Resize && label_->isVisible()) place();
    return QObject::eventFilter(watched, event);
}
