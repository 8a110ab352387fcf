#include "u_main.h"

#include "panel_tips.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

// How the panel looks when its numbers are old, and the marks of lamps that went out in this
// test: both are drawn over a lamp's own fill, and both are told in its description.
namespace {
// Five polls without a frame: one late answer is not yet a silent board.
constexpr std::chrono::seconds kStaleAfter{1};
constexpr std::chrono::seconds kStaleAgeRefresh{1};
// The centre of a hollow lamp and the edge of a mark: the form's own black, a shade lighter so
// that a hollow lamp is not taken for an unlit one.
const QColor kHollowCentre = QColor::fromRgb(0x30, 0x30, 0x30);
} // namespace

void TFrmMain::SetUpStaleLook() {
    // The clip count has no tip of its own; it gets the frame's age like the other readouts.
    TbxClips->installEventFilter(this);
    staleAge_ = new QTimer(this);
    staleAge_->setInterval(kStaleAgeRefresh);
    connect(staleAge_, &QTimer::timeout, this, &TFrmMain::DescribeStale);
}

std::array<QWidget *, 17> TFrmMain::StaleWidgets() const {
    return {TbxAdcRef,     TbxV5D,   TbxV50, TbxV12,    TbxV5A,      TbxVMin5A,
            TbxClips,      Lbl50,    Lbl12,  Lbl5A,     Lblmin5A,    LblMainsFail,
            LblSupplyFail, LblFault, LblOTW, LblRstVRK, ButtClrClips};
}

std::array<QLabel *, 10> TFrmMain::Lamps() const {
    return {Lbl50,         Lbl12,    Lbl5A,  Lblmin5A,  LblMainsFail,
            LblSupplyFail, LblFault, LblOTW, LblRstVRK, ButtClrClips};
}

void TFrmMain::MarkStale() {
    // Before the first frame the panel shows the form's own texts, which claim nothing.
    if (stale_ || !shown_)
        return;
    stale_ = true;
    for (QLineEdit *box : Readouts()) {
        // Only the text's role is set; the rest still follows the window's palette.
        const QColor grey = box->palette().color(QPalette::Disabled, QPalette::Text);
        QPalette p;
        p.setColor(QPalette::Active, QPalette::Text, grey);
        p.setColor(QPalette::Inactive, QPalette::Text, grey);
        box->setPalette(p);
    }
    for (QLabel *lamp : Lamps())
        lamp->update();
    DescribeStale();
    KeepAgeCurrent();
}

void TFrmMain::MarkLive() {
    if (!stale_)
        return;
    stale_ = false;
    KeepAgeCurrent();
    for (QLineEdit *box : Readouts())
        box->setPalette(QPalette());
    for (QLabel *lamp : Lamps())
        lamp->update();
    for (QWidget *w : StaleWidgets())
        Describe(w);
}

void TFrmMain::KeepAgeCurrent() {
    if (stale_ && CbxTalk->isChecked()) {
        if (!staleAge_->isActive())
            staleAge_->start();
    } else {
        staleAge_->stop();
    }
}

void TFrmMain::CheckStale(Moment now) {
    if (!stale_ && shownAt_ && (Serial->HungUp() || now - *shownAt_ > kStaleAfter))
        MarkStale();
}

void TFrmMain::DescribeStale() {
    for (QWidget *w : StaleWidgets())
        Describe(w);
}

void TFrmMain::Describe(QWidget *w) {
    QString text = LiveDescription(w);
    if (stale_) {
        const QString age =
            CbxTalk->isChecked()
                ? QString::fromStdString(
                      "as of " + AgoText(std::chrono::steady_clock::now() - *shownAt_) + " ago")
                : QStringLiteral("from before Talk was unticked");
        text = text.isEmpty() ? age : text + ", " + age;
    }
    if (w->accessibleDescription() != text)
        w->setAccessibleDescription(text);
}

namespace {
bool IsInReset(std::size_t lamp) {
    return lamp >= kRails.size() && lamp < kRails.size() + kFlags.size() &&
           kFlags[lamp - kRails.size()].mask == kFlagInReset;
}
} // namespace

bool TFrmMain::Marked(std::size_t lamp) const {
    if (lamp < kRails.size())
        return record_.rails[lamp].outOfLimits > 0;
    // Only a frame that disagreed with the operator's switch is a fault of "In Reset".
    if (IsInReset(lamp))
        return record_.reset.Disagreed() > 0;
    if (lamp < kRails.size() + kFlags.size())
        return record_.flags[lamp - kRails.size()].set > 0;
    return false; // "Clr" only says whether clips are counted
}

void TFrmMain::UpdateMarks() {
    const auto lamps = Lamps();
    for (std::size_t i = 0; i < lamps.size(); ++i) {
        const bool marked = Marked(i);
        if (marked == marks_[i])
            continue;
        marks_[i] = marked;
        lamps[i]->update();
        Describe(lamps[i]);
    }
    // "In Reset" tells its disagreements whatever its colour, so its words change with their
    // count, not with the colour alone; a healthy poll compares two numbers.
    if (record_.reset.Disagreed() != describedDisagreements_) {
        describedDisagreements_ = record_.reset.Disagreed();
        Describe(LblRstVRK);
    }
}

void TFrmMain::PaintLampLook(std::size_t i) {
    QLabel *lamp = Lamps()[i];
    const bool hollow = stale_;
    // A red lamp says it already: a rail out now looks as it always did. "In Reset" is red
    // while the board is held in reset, as the switch asks, so its mark shows on red too.
    const bool marked =
        marks_[i] && (IsInReset(i) || lamp->palette().color(QPalette::Window) !=
                                          QColor::fromRgb(static_cast<QRgb>(LampColour::Red)));
    if (!hollow && !marked)
        return;
    QPainter painter(lamp);
    const QRectF r = lamp->rect();
    const qreal side = std::min(r.width(), r.height());
    if (hollow) {
        // A ring of the colour, thick enough to tell red from lime across the bench, around a
        // centre darker than either: no lamp is ever lit like that.
        const qreal ring = std::max(3.0, std::round(side / 5));
        painter.fillRect(r.adjusted(ring, ring, -ring, -ring), kHollowCentre);
    }
    if (marked) {
        // A red corner, edged in the dark so that it still shows on a red lamp.
        const qreal leg = std::round(side * 0.55);
        const QPointF corner = r.topRight();
        const QPointF points[] = {corner, corner - QPointF(leg, 0), corner + QPointF(0, leg)};
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgb(static_cast<QRgb>(LampColour::Red)));
        painter.drawPolygon(points, 3);
        painter.setPen(QPen(kHollowCentre, 1.5));
        painter.drawLine(points[1], points[2]);
    }
}

std::string TFrmMain::WithAge(const QObject *control, std::string tip) const {
    const auto widgets = StaleWidgets();
    if (!stale_ || std::find(widgets.begin(), widgets.end(), control) == widgets.end())
        return tip;
    const std::string age =
        "as of " + AgoText(std::chrono::steady_clock::now() - *shownAt_) + " ago";
    if (tip.empty())
        return age;
    return tip.insert(std::min(tip.find('\n'), tip.size()), ", " + age);
}
