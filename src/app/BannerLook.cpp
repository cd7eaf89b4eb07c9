// SPDX-License-Identifier: GPL-2.0-or-later
// The look of the show's banners.
#include "app/BannerLook.h"

#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <algorithm>

namespace BannerLook {

int style(QLabel& banner, const QWidget& window)
{
    const int height = window.height();
    // Both sizes follow the window's height, with a floor for small windows: a height of 1080
    // gives a margin of 27 and type of 45 pixels, while 240 gives 8 and 14 instead of 6 and 10.
    const int margin = std::max(8, height / 40);
    QFont font = banner.font();
    font.setPixelSize(std::max(14, height / 24));
    banner.setFont(font);
    banner.setStyleSheet(QStringLiteral("QLabel { background-color: rgba(0, 0, 0, 200); color: white; "
                                        "padding: %1px; border-radius: %2px; }")
                             .arg(margin)
                             .arg(margin / 2));
    return margin;
}

int width(const QWidget& window, int margin)
{
    return window.width() - 2 * margin;
}

void place(QLabel& banner, const QWidget& window, int margin, int textHeight)
{
    // The band's lower edge stays one margin above the window's: height 1080, margin 27 and
    // textHeight 200 put its top at 853.
    banner.setGeometry(margin, window.height() - textHeight - margin, width(window, margin), textHeight);
}

}  // namespace BannerLook
