// SPDX-License-Identifier: Apache-2.0
#include "cached_panel_style.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

// A style of a desktop may draw a box's frame from more than the option tells: Adwaita fades a
// focus frame in and out from each widget's own animation, so a picture kept from one moment
// would show on every box of that size, long after. Qt's own styles draw a panel from the
// option, the palette and the box's place alone.
CachedPanelStyle::CachedPanelStyle()
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name())),
      keeps_(baseStyle()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0 ||
             baseStyle()->name().compare(QLatin1String("windows"), Qt::CaseInsensitive) == 0) {}

void CachedPanelStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                     QPainter *painter, const QWidget *widget) const {
    const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
    // A copy is the same picture only where it lands on whole device pixels, unturned and
    // scaled by a whole number: at a fractional scale factor (1.25, 1.5) the style draws each
    // box's antialiased frame at its own fraction of a pixel, and a copy would be resampled.
    // The device transform holds the screen's (or the grabbed image's) scale, which the
    // painter's own transform and device, redirected when a widget is rendered, do not tell.
    const QTransform to = painter->deviceTransform();
    const qreal ratio = to.m11();
    const auto whole = [](qreal v) { return v == std::floor(v); };
    // And a panel's antialiased edges blend with what is under them: drawn on a transparent
    // picture and then laid on the window, they come out a shade off under some styles
    // (Adwaita's rounded corners). The picture is drawn on the colour the box stands on, so it
    // is the same sum, which holds where the box stands on one plain colour.
    const QWidget *parent = widget ? widget->parentWidget() : nullptr;
    const QBrush under =
        parent ? parent->palette().brush(parent->backgroundRole()) : QBrush(Qt::NoBrush);
    const bool plain = parent && under.style() == Qt::SolidPattern && under.isOpaque() &&
                       (parent->autoFillBackground() || parent->isWindow());
    if (!keeps_ || element != PE_PanelLineEdit || !frame || option->rect.isEmpty() ||
        to.type() > QTransform::TxScale || ratio != to.m22() || ratio < 1 || !whole(ratio) ||
        !whole(to.dx()) || !whole(to.dy()) || !plain) {
        auto *box = const_cast<QWidget *>(widget);
        if (element == PE_PanelLineEdit && box && box->testAttribute(Qt::WA_OpaquePaintEvent)) {
            // An earlier copy made the box opaque, and Qt drew nothing under it this time: what
            // it would have drawn is the plain colour the box stands on, where there is one.
            if (plain)
                painter->fillRect(option->rect, under.color());
            box->setAttribute(Qt::WA_OpaquePaintEvent, false);
            if (!plain)
                box->update();
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QRgb background = under.color().rgba();
    const QSize size = option->rect.size();
    const int features = static_cast<int>(frame->features);
    const auto same = [&](const Panel &p) {
        return p.size == size && p.state == option->state && p.lineWidth == frame->lineWidth &&
               p.features == features && p.direction == option->direction && p.ratio == ratio &&
               p.background == background && p.palette == option->palette;
    };
    auto found = std::find_if(panels_.begin(), panels_.end(), same);
    if (found == panels_.end()) {
        if (panels_.size() >= kMostPanels)
            panels_.erase(std::min_element(
                panels_.begin(), panels_.end(),
                [](const Panel &a, const Panel &b) { return a.lastUse < b.lastUse; }));
        QPixmap picture(size * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(QColor::fromRgba(background));
        QPainter onPanel(&picture);
        QStyleOptionFrame atOrigin = *frame;
        atOrigin.rect = QRect(QPoint(0, 0), size);
        QProxyStyle::drawPrimitive(element, &atOrigin, &onPanel, widget);
        onPanel.end();
        panels_.push_back({size, option->state, frame->lineWidth, features, option->direction,
                           ratio, background, option->palette, picture, 0});
        found = panels_.end() - 1;
    }
    found->lastUse = ++uses_;
    painter->drawPixmap(option->rect.topLeft(), found->picture);
    // The picture is opaque, the form's colour under the style's panel: where it covers the
    // whole box, Qt need not draw the form and the box's neighbours under it first, which was
    // a sixth of a poll. It takes effect from the box's next paint, and goes again above as soon
    // as a paint is not a copy.
    auto *box = const_cast<QWidget *>(widget);
    if (qobject_cast<QLineEdit *>(box) && option->rect == box->rect() &&
        !box->testAttribute(Qt::WA_OpaquePaintEvent))
        box->setAttribute(Qt::WA_OpaquePaintEvent);
}

void CachedPanelStyle::unpolish(QWidget *widget) {
    // A box given another style draws on what Qt draws under it again.
    if (qobject_cast<QLineEdit *>(widget))
        widget->setAttribute(Qt::WA_OpaquePaintEvent, false);
    QProxyStyle::unpolish(widget);
}
