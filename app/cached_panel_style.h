#pragma once

#include <QProxyStyle>

// The application's style with one change: an edit box's panel (its base and its antialiased
// rounded frame) is drawn once for each size, state and palette, and copied from then on.
// The style draws the whole panel again whenever a box's text changes, and the boxes that
// change at every poll (the dump, the counters, a noisy rail) made that most of what a poll
// cost. The copy is the same picture, pixel for pixel; where it could not be (a fractional scale
// factor, a turned or stretched painter) the style draws the panel itself.
class CachedPanelStyle : public QProxyStyle {
public:
    // Proxies the style the application runs with.
    CachedPanelStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override;
};
