// SPDX-License-Identifier: Apache-2.0
#include "u_main.h"

#include "status_frame.h"

#include <QCheckBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace {
// Below these a text is no longer read at a glance, so the search for a size that fits stops
// there, whether the text fits or not.
constexpr qreal kSmallestPointSize = 5;
constexpr int kSmallestPixelSize = 7;

// The font as it is when `fits` takes it, else the largest smaller size it takes.
QFont Shrunk(QFont font, const std::function<bool(const QFont &)> &fits) {
    if (fits(font))
        return font;
    if (font.pointSizeF() > 0) {
        for (qreal size = font.pointSizeF() - 0.5; size >= kSmallestPointSize; size -= 0.5) {
            font.setPointSizeF(size);
            if (fits(font))
                break;
        }
    } else {
        for (int size = font.pixelSize() - 1; size >= kSmallestPixelSize; --size) {
            font.setPixelSize(size);
            if (fits(font))
                break;
        }
    }
    return font;
}

// '#' stands for any digit: the widest one of the font, since a reading may show it there.
int TextWidth(const QFontMetricsF &fm, const QString &pattern) {
    QChar widest = QLatin1Char('0');
    for (char d = '1'; d <= '9'; ++d)
        if (fm.horizontalAdvance(QLatin1Char(d)) > fm.horizontalAdvance(widest))
            widest = QLatin1Char(d);
    QString text = pattern;
    text.replace(QLatin1Char('#'), widest);
    return static_cast<int>(std::ceil(fm.horizontalAdvance(text)));
}

// Where a box lays out its text. Some styles give a font too tall for the box the whole box,
// frame and all, and draw the frame flat; the room that counts is what the box leaves inside its
// frame, so the smaller of that and what the style gives this font.
QRect BoxContents(const QLineEdit *box, const QFont &font) {
    QStyleOptionFrame option;
    option.initFrom(box);
    option.lineWidth =
        box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box) : 0;
    option.state |= QStyle::State_Sunken;
    option.fontMetrics = QFontMetrics(font);
    QRect contents = box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
    QFont small = font;
    small.setPixelSize(kSmallestPixelSize);
    option.fontMetrics = QFontMetrics(small);
    contents &= box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
    return contents.marginsRemoved(box->textMargins());
}

// A box scrolls a text that leaves less than its caret's pixel beside it within the two-pixel
// margins, and cuts the glyphs of a line taller than its contents.
bool FitsBox(const QLineEdit *box, const QFont &font, const QStringList &patterns) {
    const QRect contents = BoxContents(box, font);
    const QFontMetricsF fm(font);
    if (std::ceil(fm.height()) > contents.height())
        return false;
    return std::all_of(patterns.begin(), patterns.end(), [&](const QString &p) {
        return TextWidth(fm, p) + 1 <= contents.width() - 4;
    });
}
} // namespace

void TFrmMain::FitTexts() {
    // The boxes follow the desktop's font. A box takes it unless a text it shows while working
    // does not fit; then it takes the largest size at which all of them do, box by box, so that
    // the rails stay as large as they can be. A design text that does not fit at that size is
    // set smaller only while it is shown: the box goes back to its working size with the first
    // text it is given, and a box that shows a design word at start is not small for the run.
    const QString dump = QStringLiteral("###:").repeated(static_cast<int>(kStatusFrameLength));
    const struct {
        QLineEdit *box;
        QString design;
        QStringList working;
    } boxes[] = {
        {TbxV50, "-----", {"-##.#"}},
        {TbxV12, "-----", {"-##.#"}},
        {TbxV5A, "-----", {"-##.#"}},
        {TbxVMin5A, "-----", {"-##.#"}},
        {TbxV5D, "-----", {"-##.#"}},
        {TbxAdcRef, "-----", {"#####"}},
        {TbxClips, "Clips", {"###"}},
        // A longer dump is garbage on the line, shown from its start.
        {TbxInMessage, "InMessage", {dump}},
        {TbxInMessageLength, "InLen", {"###"}},
        {TbxInCount, "InCnt", {"###"}},
        {TbxOutMessage, "OutMessage", {"###:###:###:"}},
        {TbxOutCount, "OutCnt", {"###"}},
        // A path is as long as it is: it scrolls, whatever the size.
        {TbxSerialPortName, "Serial Port Name", {}},
        {TbxOS, "Operating System", {"Linux"}},
    };
    // Some styles pad an edit box's text when they polish it (Adwaita: 8 pixels each side and 2
    // above and below), which is right for their own roomy entries; in the form's 21-pixel boxes
    // it would leave a rail reading less than 20 pixels, too few at any size worth reading. The
    // boxes keep the padding they were drawn with: the frame's own, and none beyond it.
    ensurePolished();
    for (const auto &[box, design, working] : boxes) {
        if (box->textMargins() != QMargins())
            box->setTextMargins(QMargins());
        const QFont fitted =
            Shrunk(box->font(), [&, box = box, &working = working](const QFont &f) {
                return FitsBox(box, f, working);
            });
        const QFont atStart = Shrunk(fitted, [&, box = box, &design = design](const QFont &f) {
            return FitsBox(box, f, {design});
        });
        // Shaping the texts that change was a third of a poll's cost, and figures, colons and
        // signs draw the same without the shaper, at the same widths. Words may not (a kerned
        // pair in "InLen" or in a path moves a pixel), so a box that shows words keeps it, and so
        // does a design word. Measured shaped: a font of another strategy is matched anew, which
        // start-up need not wait for.
        QFont atWork = fitted;
        const bool figures =
            !working.isEmpty() && std::all_of(working.begin(), working.end(), [](const QString &t) {
                return std::all_of(t.begin(), t.end(),
                                   [](QChar c) { return QStringLiteral("#:-. ").contains(c); });
            });
        if (figures)
            atWork.setStyleStrategy(QFont::PreferNoShaping);
        if (atStart != box->font())
            box->setFont(atStart);
        if (atStart == atWork)
            continue;
        auto toWork = std::make_shared<QMetaObject::Connection>();
        *toWork = connect(box, &QLineEdit::textChanged, this, [box = box, atWork, toWork] {
            box->setFont(atWork);
            QObject::disconnect(*toWork);
        });
    }
    // The captions keep the form's font. A check box whose style draws a wider indicator than
    // the form left room for grows to the right into the free room the form has there, which
    // shows nothing of its own; only a caption still too wide after that is set smaller.
    for (QCheckBox *check : {CbxTalk, CbxRST, CbxCrydom}) {
        QStyleOptionButton option;
        option.initFrom(check);
        option.text = check->text();
        const int room =
            check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check).width();
        const int lacking = TextWidth(QFontMetricsF(check->font()), check->text()) - room;
        if (lacking <= 0)
            continue;
        int free = width() - check->geometry().right() - 1;
        for (QWidget *other : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            const QRect r = other->geometry();
            if (other != check && r.left() > check->geometry().right() &&
                r.top() <= check->geometry().bottom() && r.bottom() >= check->geometry().top())
                free = std::min(free, r.left() - check->geometry().right() - 1);
        }
        check->resize(check->width() + std::clamp(lacking, 0, std::max(free - 1, 0)),
                      check->height());
    }
    for (QWidget *w : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        auto *label = qobject_cast<QLabel *>(w);
        auto *check = qobject_cast<QCheckBox *>(w);
        if (!label && !check)
            continue;
        const QString text = label ? label->text() : check->text();
        if (text.trimmed().isEmpty()) // a lamp's blank caption shows nothing to cut
            continue;
        const QFont fitted = Shrunk(w->font(), [&](const QFont &f) {
            const QFontMetricsF fm(f);
            int room = w->contentsRect().width();
            if (check) {
                QStyleOptionButton option;
                option.initFrom(check);
                option.text = text;
                room = check->style()
                           ->subElementRect(QStyle::SE_CheckBoxContents, &option, check)
                           .width();
            }
            return TextWidth(fm, text) <= room && std::ceil(fm.height()) <= w->height();
        });
        if (fitted != w->font())
            w->setFont(fitted);
    }
}
