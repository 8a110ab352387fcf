#pragma once

#include "rail_trend.h"
#include "status_frame.h"

#include <QImage>
#include <QPalette>
#include <QString>

// A rail's trend as a small picture for its tooltip: the limit band shaded, and for each bucket
// a bar from its lowest to its highest reading, red where it leaves the band, so that one frame
// out of limits stands out as a spike. Time runs from the trend's first bucket to `now`, at
// most ten minutes; a stretch without frames stays empty. Drawn only when a tooltip asks.
QImage TrendPlot(const RailTrend &trend, RailLimits limits, Moment now, const QPalette &palette,
                 qreal devicePixelRatio);

// The tooltip with the plot left of its text, as rich text the tooltip draws.
QString TipWithTrend(const QImage &plot, const QString &text);
