// SPDX-License-Identifier: Apache-2.0
#include "trend_plot.h"

#include <QPainter>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kWidth = 240; // logical pixels, as the tooltip lays them out
constexpr int kHeight = 90;
constexpr int kLabelHeight = 12;
constexpr int kGap = 2; // between the plot and the labels under it

QString Minutes(std::chrono::nanoseconds span) {
    const double s = std::chrono::duration<double>(span).count();
    return s < 90 ? QStringLiteral("%1 s ago").arg(std::lround(s))
                  : QStringLiteral("%1 min ago").arg(s / 60, 0, 'f', 1);
}
} // namespace

QImage TrendPlot(const RailTrend &trend, RailLimits limits, Moment now, const QPalette &palette,
                 qreal devicePixelRatio) {
    QImage image(QSize(kWidth, kHeight) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(palette.color(QPalette::ToolTipBase));
    QPainter p(&image);
    const QColor ink = palette.color(QPalette::ToolTipText);
    const QRectF plot(0, 0, kWidth, kHeight - kLabelHeight - kGap);

    int low = limits.low, high = limits.high;
    for (std::size_t i = 0; i < trend.Size(); ++i)
        if (trend.At(i).frames > 0) {
            low = std::min(low, trend.At(i).min);
            high = std::max(high, trend.At(i).max);
        }
    const double margin = (high - low) * 0.08 + 1;
    const double top = high + margin, bottom = low - margin;
    const auto y = [&](double mv) {
        return plot.top() + (top - mv) / (top - bottom) * plot.height();
    };

    const Moment from = trend.Size() > 0 ? trend.BucketStart(0) : now;
    const double span = std::max(std::chrono::duration<double>(now - from).count(),
                                 std::chrono::duration<double>(trend.Width()).count());
    const auto x = [&](Moment t) {
        return plot.left() + std::chrono::duration<double>(t - from).count() / span * plot.width();
    };

    QColor band = QColor::fromRgb(static_cast<QRgb>(LampColour::Lime));
    band.setAlpha(70);
    const QRectF inLimits(plot.left(), y(limits.high), plot.width(),
                          y(limits.low) - y(limits.high));
    p.fillRect(inLimits, band);
    p.setPen(QPen(ink, 0.5, Qt::DotLine));
    p.drawLine(QPointF(plot.left(), inLimits.top()), QPointF(plot.right(), inLimits.top()));
    p.drawLine(QPointF(plot.left(), inLimits.bottom()), QPointF(plot.right(), inLimits.bottom()));

    // At least a pixel and a half each way, so that one reading in a bucket still shows.
    // Neighbours overlap by a little, so that a steady rail draws as one line, not dashes.
    const double barWidth = std::max(
        1.5, std::chrono::duration<double>(trend.Width()).count() / span * plot.width() + 0.75);
    const QColor red = QColor::fromRgb(static_cast<QRgb>(LampColour::Red));
    for (std::size_t i = 0; i < trend.Size(); ++i) {
        const RailTrend::Bucket &b = trend.At(i);
        if (b.frames == 0)
            continue;
        const double left = x(trend.BucketStart(i));
        const QRectF bar(left, y(b.max) - 0.75, barWidth, y(b.min) - y(b.max) + 1.5);
        p.fillRect(bar, ink);
        p.save();
        p.setClipRegion(QRegion(bar.toAlignedRect()) - QRegion(inLimits.toAlignedRect()));
        p.fillRect(bar.adjusted(-0.5, 0, 0.5, 0), red);
        p.restore();
    }

    QFont font = p.font();
    font.setPixelSize(10);
    p.setFont(font);
    p.setPen(ink);
    const QRectF labels(0, plot.bottom() + kGap, kWidth, kLabelHeight);
    p.drawText(labels, Qt::AlignLeft | Qt::AlignVCenter, Minutes(now - from));
    p.drawText(labels, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("now"));
    for (const TrendLabel &label :
         TrendLimitLabels(inLimits, plot, limits, QFontMetricsF(font, p.device())))
        p.drawText(label.rect, Qt::AlignLeft | Qt::AlignVCenter, label.text);
    p.setPen(QPen(ink, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot.adjusted(0.5, 0.5, -0.5, -0.5));
    return image;
}

std::array<TrendLabel, 2> TrendLimitLabels(const QRectF &band, const QRectF &plot,
                                           RailLimits limits, const QFontMetricsF &metrics) {
    const qreal h = std::ceil(metrics.height());
    const QString high = QStringLiteral("%1 mV").arg(limits.high);
    const QString low = QStringLiteral("%1 mV").arg(limits.low);
    // Inside the band, against its edges, where there is room for both; else outside them, so
    // that the two never cover each other. Either way within the plot.
    const bool inside = band.height() >= 2 * h + 2;
    qreal highTop = inside ? band.top() + 1 : band.top() - h - 1;
    qreal lowTop = inside ? band.bottom() - h - 1 : band.bottom() + 1;
    highTop = std::clamp(highTop, plot.top(), plot.bottom() - 2 * h);
    lowTop = std::clamp(lowTop, highTop + h, plot.bottom() - h);
    const qreal left = plot.left() + 2;
    return {{{high, QRectF(left, highTop, metrics.horizontalAdvance(high) + 1, h)},
             {low, QRectF(left, lowTop, metrics.horizontalAdvance(low) + 1, h)}}};
}

namespace {
// The plot of the tooltip now showing, for its document to find by name: handed over as it is,
// where an image inside the HTML would be encoded to PNG and base64 only to be decoded again.
constexpr const char *kPlotScheme = "quorvel-trend";
QImage &ShownPlot() {
    static QImage plot;
    return plot;
}
} // namespace

QVariant TrendPlotResource(const QUrl &name) {
    return name.scheme() == QLatin1String(kPlotScheme) ? QVariant(ShownPlot()) : QVariant();
}

QString TipWithTrend(const QImage &plot, const QString &text) {
    // Once: every document then asks here for a name it does not hold itself.
    static const bool provided = [] {
        QTextDocument::setDefaultResourceProvider(&TrendPlotResource);
        return true;
    }();
    (void)provided;
    // A name of its own each time, so that nothing keeps an older plot under it.
    static unsigned serial = 0;
    ShownPlot() = plot;
    const QSizeF size = plot.deviceIndependentSize();
    return QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\"><tr><td><img "
                          "src=\"%1:%2\" width=\"%3\" height=\"%4\"></td>"
                          "<td style=\"padding-left:8px\">%5</td></tr></table>")
        .arg(QLatin1String(kPlotScheme))
        .arg(++serial)
        .arg(std::lround(size.width()))
        .arg(std::lround(size.height()))
        .arg(Qt::convertFromPlainText(text, Qt::WhiteSpacePre));
}
