// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QPalette>
#include <QPixmap>
#include <QProxyStyle>

#include <cstdint>
#include <vector>

// The application's style with one change: an edit box's panel (its base and its antialiased
// rounded frame) is drawn once for each size, state and set of colours, and copied from then on.
// The style draws the whole panel again whenever a box's text changes, and the boxes that
// change at every poll (the dump, the counters, a noisy rail) made that most of what a poll
// cost. The copy is the same picture, pixel for pixel; where it could not be (a fractional scale
// factor, a turned or stretched painter, a box on no plain colour, a style that animates its
// panels) the style draws the panel itself.
//
// A box whose whole panel is a copy is marked opaque (Qt::WA_OpaquePaintEvent): the copy covers
// every pixel of it with the form's colour and the panel, so Qt draws nothing under it. A panel
// the style draws itself is not opaque (Adwaita's rounded corners let the form show through), so
// the mark goes as soon as a box is painted any other way, and when it is given another style.
class CachedPanelStyle : public QProxyStyle {
public:
    // No more panels are kept than this: a window has a few sizes of box, each in a few states
    // and in its live or stale colours.
    static constexpr std::size_t kMostPanels = 64;

    // Proxies the style the application runs with.
    CachedPanelStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override;
    void unpolish(QWidget *widget) override;
    using QProxyStyle::unpolish;

    std::size_t KeptPanels() const { return panels_.size(); }

private:
    // What the picture depends on. The colours are compared by value: a box's palette is made
    // anew each time the panel goes stale or live again, with the same colours as the last time,
    // and a key that told palettes apart by their identity would keep a picture for every one.
    struct Panel {
        QSize size;
        QStyle::State state;
        int lineWidth;
        int features;
        Qt::LayoutDirection direction;
        qreal ratio;
        QRgb background;
        QPalette palette;
        QPixmap picture;
        std::uint64_t lastUse;
    };
    const bool keeps_; // whether the style draws a panel from what the key holds
    mutable std::vector<Panel> panels_;
    mutable std::uint64_t uses_ = 0;
};
