// SPDX-License-Identifier: Apache-2.0
#include "lamp_look.h"

#include "panel_tips.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

// How the panel looks when its numbers are old, and the marks of lamps that went out in this
// test: both are drawn over a lamp's own fill, and both are told in its description.
namespace {
// Five polls without a frame: one late answer is not yet a silent board.
constexpr std::chrono::seconds kStaleAfter{1};
constexpr std::chrono::seconds kStaleAgeRefresh{1};
// The centre of a hollow lamp and the edge of a mark: the form's own black, a shade lighter so
// that a hollow lamp is not taken for an unlit one.
const QColor kHollowCentre = QColor::fromRgb(0x30, 0x30, 0x30);

// A mark's length along each edge, from the side of what it marks.
qreal MarkLeg(qreal side) {
    return std::round(side * 0.55);
}

// A red corner, edged in the dark so that it still shows on a red lamp.
void PaintMark(QPainter &painter, const QRectF &r, qreal leg) {
    const QPointF corner = r.topRight();
    const QPointF points[] = {corner, corner - QPointF(leg, 0), corner + QPointF(0, leg)};
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgb(static_cast<QRgb>(LampColour::Red)));
    painter.drawPolygon(points, 3);
    painter.setPen(QPen(kHollowCentre, 1.5));
    painter.drawLine(points[1], points[2]);
}

// The line's mark: a child of the box in its top right corner, so that it is drawn over the
// box's own painting, which stays as it is, and hidden costs nothing.
class LineMark : public QWidget {
public:
    explicit LineMark(QWidget *box) : QWidget(box) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        PaintMark(painter, rect(), width());
    }
};

std::array<QLabel *, kLamps> LampsOf(const PanelParts &parts) {
    std::array<QLabel *, kLamps> lamps{};
    std::size_t n = 0;
    for (const PanelPart &part : parts)
        if (part.lamp)
            lamps.at(n++) = part.lamp;
    return lamps;
}

std::array<QWidget *, kReadouts + kLamps> AgedOf(const PanelParts &parts) {
    std::array<QWidget *, kReadouts + kLamps> widgets{};
    std::size_t n = 0;
    for (const PanelPart &part : parts)
        if (part.readout)
            widgets.at(n++) = part.readout;
    for (const PanelPart &part : parts)
        if (part.lamp)
            widgets.at(n++) = part.lamp;
    return widgets;
}
} // namespace

PanelLook::PanelLook(const PanelParts &parts, const QAbstractButton *talk, const TestRecord &record,
                     const std::optional<StatusFrame> &shown, QString clrDescription,
                     QObject *parent)
    : QObject(parent), parts_(parts), lamps_(LampsOf(parts)), aged_(AgedOf(parts)), talk_(talk),
      record_(record), shown_(shown), clrDescription_(std::move(clrDescription)) {
    staleAge_ = new QTimer(this);
    staleAge_->setInterval(kStaleAgeRefresh);
    connect(staleAge_, &QTimer::timeout, this, &PanelLook::DescribeStale);
    for (QLabel *lamp : lamps_)
        lamp->installEventFilter(this);
}

bool PanelLook::eventFilter(QObject *watched, QEvent *event) {
    if (watched == lineBox_ && event->type() == QEvent::Resize && lineMarked_) {
        lineMarked_ = false;
        ShowLineMark(true); // in the corner the box now has
    }
    if (event->type() == QEvent::Paint) {
        const auto at = std::find(lamps_.begin(), lamps_.end(), watched);
        // Drawn over the lamp's fill; the label then draws its caption on top, as ever.
        if (at != lamps_.end())
            PaintLampLook(static_cast<std::size_t>(at - lamps_.begin()));
    }
    return false;
}

void PanelLook::Relit(std::size_t lamp) {
    // What a lamp says changes only with its colour: a lamp's counts and extremes move only
    // while it is red, and its words then are only "OUT OF LIMITS" or "set".
    if (!stale_)
        Describe(lamps_[lamp]);
}

void PanelLook::TalkChanged() {
    if (stale_) {
        KeepAgeCurrent();
        DescribeStale();
    } else {
        MarkStale();
    }
}

void PanelLook::MarkStale() {
    // Before the first frame the panel shows the form's own texts, which claim nothing.
    if (stale_ || !shown_)
        return;
    stale_ = true;
    for (const PanelPart &part : parts_) {
        if (!part.readout)
            continue;
        // Only the text's role is set; the rest still follows the window's palette.
        const QColor grey = part.readout->palette().color(QPalette::Disabled, QPalette::Text);
        QPalette p;
        p.setColor(QPalette::Active, QPalette::Text, grey);
        p.setColor(QPalette::Inactive, QPalette::Text, grey);
        part.readout->setPalette(p);
    }
    for (QLabel *lamp : lamps_)
        lamp->update();
    DescribeStale();
    KeepAgeCurrent();
}

void PanelLook::MarkLive() {
    if (!stale_)
        return;
    stale_ = false;
    KeepAgeCurrent();
    for (const PanelPart &part : parts_)
        if (part.readout)
            part.readout->setPalette(QPalette());
    for (QLabel *lamp : lamps_)
        lamp->update();
    for (QWidget *w : aged_)
        Describe(w);
}

void PanelLook::KeepAgeCurrent() {
    if (stale_ && talk_->isChecked()) {
        if (!staleAge_->isActive())
            staleAge_->start();
    } else {
        staleAge_->stop();
    }
}

void PanelLook::CheckStale(Moment now, bool hungUp) {
    if (!stale_ && shownAt_ && (hungUp || now - *shownAt_ > kStaleAfter))
        MarkStale();
    // A healthy line costs the one comparison.
    if (record_.LineFault(now) && !lineMarked_)
        ShowLineMark(true);
}

void PanelLook::DescribeStale() {
    for (QWidget *w : aged_)
        Describe(w);
}

QString PanelLook::LiveDescription(const QWidget *w) const {
    const Moment *noClock = nullptr; // a description is not rewritten as time goes by
    const StatusFrame *shown = shown_ ? &*shown_ : nullptr;
    for (const PanelPart &part : parts_) {
        if (w != part.lamp)
            continue;
        switch (part.kind) {
        case PanelPart::Kind::Rail:
            return QString::fromStdString(RailState(part.index, record_, shown, noClock));
        case PanelPart::Kind::Flag:
            return QString::fromStdString(FlagState(part.index, record_, shown, noClock));
        case PanelPart::Kind::Clips:
            return clrDescription_;
        case PanelPart::Kind::Reference:
            break;
        }
    }
    return {};
}

void PanelLook::Describe(QWidget *w) {
    QString text = LiveDescription(w);
    if (stale_) {
        const QString age =
            talk_->isChecked()
                ? QString::fromStdString(
                      "as of " + AgoText(std::chrono::steady_clock::now() - *shownAt_) + " ago")
                : QStringLiteral("from before Talk was unticked");
        text = text.isEmpty() ? age : text + ", " + age;
    }
    if (w->accessibleDescription() != text)
        w->setAccessibleDescription(text);
}

bool PanelLook::IsInReset(std::size_t lamp) const {
    return parts_[lamp].kind == PanelPart::Kind::Flag &&
           kFlags[parts_[lamp].index].mask == kFlagInReset;
}

bool PanelLook::Marked(std::size_t lamp) const {
    const PanelPart &part = parts_[lamp];
    // Only a frame that disagreed with the operator's switch is a fault of "In Reset".
    if (IsInReset(lamp))
        return record_.reset.Disagreed() > 0;
    switch (part.kind) {
    case PanelPart::Kind::Rail:
        return record_.rails[part.index].outOfLimits > 0;
    case PanelPart::Kind::Flag:
        return record_.flags[part.index].set > 0;
    case PanelPart::Kind::Clips: // "Clr" only says whether clips are counted
    case PanelPart::Kind::Reference:
        break;
    }
    return false;
}

void PanelLook::UpdateMarks() {
    for (std::size_t i = 0; i < lamps_.size(); ++i) {
        const bool marked = Marked(i);
        if (marked == marks_[i])
            continue;
        marks_[i] = marked;
        lamps_[i]->update();
        Describe(lamps_[i]);
    }
    // "In Reset" tells its disagreements whatever its colour, so its words change with their
    // count, not with the colour alone; a healthy poll compares two numbers.
    if (record_.reset.Disagreed() != describedDisagreements_) {
        describedDisagreements_ = record_.reset.Disagreed();
        for (std::size_t i = 0; i < lamps_.size(); ++i)
            if (IsInReset(i))
                Describe(lamps_[i]);
    }
}

void PanelLook::PaintLampLook(std::size_t i) {
    QLabel *lamp = lamps_[i];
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
    if (marked)
        PaintMark(painter, r, MarkLeg(side));
}

void PanelLook::MarkTheLineOn(QWidget *box) {
    lineBox_ = box;
    lineMark_ = new LineMark(box);
    box->installEventFilter(this);
}

void PanelLook::ShowLineMark(bool marked) {
    if (!lineMark_ || marked == lineMarked_)
        return;
    lineMarked_ = marked;
    if (marked) {
        // As big as a lamp's, whatever the box's size.
        const QRect lamp = lamps_.front()->rect();
        const int leg = static_cast<int>(MarkLeg(std::min(lamp.width(), lamp.height())));
        lineMark_->setGeometry(lineBox_->width() - leg, 0, leg, leg);
        lineMark_->show();
        lineMark_->raise();
    } else {
        lineMark_->hide();
    }
    lineBox_->setAccessibleDescription(
        marked ? QStringLiteral("marked: the line failed in this test") : QString());
}

std::string PanelLook::WithAge(const QObject *control, std::string tip) const {
    if (!stale_ || std::find(aged_.begin(), aged_.end(), control) == aged_.end())
        return tip;
    const std::string age =
        "as of " + AgoText(std::chrono::steady_clock::now() - *shownAt_) + " ago";
    if (tip.empty())
        return age;
    return tip.insert(std::min(tip.find('\n'), tip.size()), ", " + age);
}
