// SPDX-License-Identifier: GPL-2.0-or-later
// The look of the show's banners (the stick's messages, an unattended show's failures): white on
// a dark band over the bottom of the picture, in type a viewer reads from a few metres away.
#pragma once

class QLabel;
class QWidget;

namespace BannerLook {

// Sets the banner's type and band for the size of `window`; the margin around it, in pixels.
int style(QLabel& banner, const QWidget& window);

// The banner's width in `window` with this margin.
int width(const QWidget& window, int margin);

// Puts the banner, `textHeight` high, at the bottom of `window`, `margin` from its edges.
void place(QLabel& banner, const QWidget& window, int margin, int textHeight);

}  // namespace BannerLook
