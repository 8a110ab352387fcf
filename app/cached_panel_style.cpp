#include "cached_panel_style.h"

#include <QApplication>
#include <QPainter>
#include <QPixmapCache>
#include <QStyleFactory>
#include <QStyleOption>

#include <cmath>

CachedPanelStyle::CachedPanelStyle()
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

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
    if (element != PE_PanelLineEdit || !frame || option->rect.isEmpty() ||
        to.type() > QTransform::TxScale || ratio != to.m22() || ratio < 1 || !whole(ratio) ||
        !whole(to.dx()) || !whole(to.dy())) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QString key = QStringLiteral("quorvel-panel-%1x%2-%3-%4-%5-%6-%7")
                            .arg(option->rect.width())
                            .arg(option->rect.height())
                            .arg(static_cast<int>(option->state))
                            .arg(option->palette.cacheKey())
                            .arg(frame->lineWidth)
                            .arg(frame->features)
                            .arg(ratio);
    QPixmap panel;
    if (!QPixmapCache::find(key, &panel)) {
        panel = QPixmap(option->rect.size() * ratio);
        panel.setDevicePixelRatio(ratio);
        panel.fill(Qt::transparent);
        QPainter onPanel(&panel);
        QStyleOptionFrame atOrigin = *frame;
        atOrigin.rect = QRect(QPoint(0, 0), option->rect.size());
        QProxyStyle::drawPrimitive(element, &atOrigin, &onPanel, widget);
        onPanel.end();
        QPixmapCache::insert(key, panel);
    }
    painter->drawPixmap(option->rect.topLeft(), panel);
}
