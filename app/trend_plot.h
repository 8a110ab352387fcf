// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "rail_trend.h"
#include "status_frame.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPalette>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <array>

// A rail's trend as a small picture for its tooltip: the limit band shaded, and for each bucket
// a bar from its lowest to its highest reading, red where it leaves the band, so that one frame
// out of limits stands out as a spike. Time runs from the trend's first bucket to `now`, at
// most ten minutes; a stretch without frames stays empty. Drawn only when a tooltip asks.
QImage TrendPlot(const RailTrend &trend, RailLimits limits, Moment now, const QPalette &palette,
                 qreal devicePixelRatio);

// The limit band's edges carry the limits' values; the plot's own extremes follow the data.
struct TrendLabel {
    QString text;
    QRectF rect; // where it is drawn, in the plot's logical pixels
};
std::array<TrendLabel, 2> TrendLimitLabels(const QRectF &band, const QRectF &plot,
                                           RailLimits limits, const QFontMetricsF &metrics);

// The tooltip with the plot left of its text, as rich text the tooltip draws. The plot is not
// in the text: the tooltip's document asks TrendPlotResource for it by name, and is given the
// plot of the last tooltip built.
QString TipWithTrend(const QImage &plot, const QString &text);
QVariant TrendPlotResource(const QUrl &name);
