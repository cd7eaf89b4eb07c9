// SPDX-License-Identifier: GPL-2.0-or-later
// The failures of an unattended show, in a banner over the bottom of the picture.
#include "app/FailureBanner.h"

#include "app/BannerLook.h"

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

// In the stick's messages' look (BannerLook).
void FailureBanner::place()
{
    const int height = window_.height();
    const int margin = BannerLook::style(*label_, window_);
    const int width = BannerLook::width(window_, margin);
    // The latest failures that fit in half the window; a long run of them drops the oldest.
    qsizetype first = 0;
    int textHeight = 0;
    for (;;) {
        label_->setText(lines_.mid(first).join(QLatin1Char('\n')));
        textHeight = label_->heightForWidth(width);
        if (textHeight <= height / 2 || first + 1 >= lines_.size()) break;
        ++first;
    }
    BannerLook::place(*label_, window_, margin, std::min(textHeight, height / 2));
}

bool FailureBanner::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &window_ && event->type() == QEvent::Resize && label_->isVisible()) place();
    return QObject::eventFilter(watched, event);
}
