// SPDX-License-Identifier: GPL-2.0-or-later
// The failures of an unattended show, in a banner over the bottom of the picture that leaves by
// itself: nobody at a signage screen would click a box away.
#pragma once

#include <QObject>
#include <QStringList>
#include <chrono>

class QLabel;
class QTimer;
class QWidget;

class FailureBanner : public QObject {
public:
    static constexpr std::chrono::milliseconds kShownFor{30'000};

    // Drawn inside `window`, over whatever shows there; clicks go through to the window.
    explicit FailureBanner(QWidget& window, std::chrono::milliseconds shownFor = kShownFor);
    ~FailureBanner() override;
    FailureBanner(const FailureBanner&) = delete;
    FailureBanner& operator=(const FailureBanner&) = delete;

    // Adds a failure to the banner (the latest at the bottom, as many of the latest as fit in half
    // the window) and shows it for `shownFor` from now.
    void add(const QString& text);

    bool visible() const;
    QString text() const;

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void place();

    QWidget& window_;
    QLabel* label_;
    QTimer* hideTimer_;
    QStringList lines_;
};
