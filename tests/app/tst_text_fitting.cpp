// SPDX-License-Identifier: Apache-2.0
#include "u_main.h"

#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {
// A style like the desktops' whose check-box indicator is wider than the form left room for,
// and that pads an edit box's text when it polishes the box, as Adwaita does.
class WideStyle : public QProxyStyle {
public:
    WideStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}
    int pixelMetric(PixelMetric metric, const QStyleOption *option,
                    const QWidget *widget) const override {
        const int base = QProxyStyle::pixelMetric(metric, option, widget);
        return metric == PM_IndicatorWidth ? base + 8 : base;
    }
    void polish(QWidget *widget) override {
        QProxyStyle::polish(widget);
        if (auto *box = qobject_cast<QLineEdit *>(widget))
            box->setTextMargins(8, 2, 8, 2);
    }
    using QProxyStyle::polish;
};

// Where the box lays out its text with this font, as the box itself works it out when it paints.
QRect TextRoom(const QLineEdit *box, const QFont &font) {
    QStyleOptionFrame option;
    option.initFrom(box);
    option.fontMetrics = QFontMetrics(font);
    option.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
    option.state |= QStyle::State_Sunken;
    return box->style()
        ->subElementRect(QStyle::SE_LineEditContents, &option, box)
        .marginsRemoved(box->textMargins())
        .adjusted(2, 0, -2, 0); // the box's own margin each side
}

// Whole, not scrolled and not cut: the box scrolls a text that leaves no pixel for the caret.
bool FitsBox(const QLineEdit *box, const QFont &font, const QString &text) {
    const QRect room = TextRoom(box, font);
    return qRound(QFontMetricsF(font).horizontalAdvance(text)) + 1 <= room.width() &&
           QFontMetrics(font).height() <= room.height();
}

bool FitsCaption(const QWidget *control, const QString &text) {
    int width = control->width();
    if (auto *check = qobject_cast<const QCheckBox *>(control)) {
        QStyleOptionButton option;
        option.initFrom(check);
        option.text = text;
        width = check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check).width();
    }
    return std::ceil(QFontMetricsF(control->font()).horizontalAdvance(text)) <= width &&
           QFontMetrics(control->font()).height() <= control->height();
}

// The texts a box shows: the form's design text, shown until the box is first written, and
// the values the panel writes there while working, 'D' standing for each digit in turn.
struct Texts {
    QString design;
    QStringList working;
};

Texts TextsOf(const QString &box) {
    const QStringList rail{"-DD.D", "DD.D", " D.D"};
    // A dump of one status frame, digit by digit, and the one a healthy board sends.
    const QStringList dump{QString("DDD:").repeated(13),
                           "128:000:002:128:187:224:046:136:019:120:236:000:000:"};
    const QHash<QString, std::pair<QString, QStringList>> texts{
        {"TbxV50", {"-----", rail}},
        {"TbxV12", {"-----", rail}},
        {"TbxV5A", {"-----", rail}},
        {"TbxVMin5A", {"-----", rail}},
        {"TbxV5D", {"-----", rail}},
        {"TbxAdcRef", {"-----", {"DDDDD", "512"}}},
        {"TbxClips", {"Clips", {"DDD"}}},
        {"TbxInMessage", {"InMessage", dump}},
        {"TbxInMessageLength", {"InLen", {" 13", "DDD"}}},
        {"TbxInCount", {"InCnt", {"DDD"}}},
        {"TbxOutMessage", {"OutMessage", {"128:192:193:", "DDD:DDD:DDD:"}}},
        {"TbxOutCount", {"OutCnt", {"DDD"}}},
        // A path scrolls when it is long; what counts is the size it is shown in.
        {"TbxSerialPortName", {"Serial Port Name", {}}},
        {"TbxOS", {"Operating System", {"Linux"}}},
    };
    const auto [design, working] = texts.value(box);
    Texts all{design, {}};
    for (const QString &t : working)
        for (char d = '0'; d <= (t.contains('D') ? '9' : '0'); ++d)
            all.working << QString(t).replace('D', QChar(d));
    return all;
}

// A style that draws a check box's caption in the text colour of an edit box, as Adwaita does:
// white in the form's palette only where the window sees to it.
class TextColourCaptions : public QProxyStyle {
public:
    TextColourCaptions() : QProxyStyle(QStyleFactory::create("Fusion")) {}
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (element != CE_CheckBoxLabel || !button) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        drawItemText(painter, button->rect, Qt::AlignLeft | Qt::AlignVCenter, button->palette, true,
                     button->text, QPalette::Text);
    }
};

// The part of a caption's control where its text is drawn.
QRect CaptionRect(QWidget *control) {
    if (auto *check = qobject_cast<QCheckBox *>(control)) {
        QStyleOptionButton option;
        option.initFrom(check);
        option.text = check->text();
        return check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
    }
    return control->contentsRect();
}
} // namespace

// The form's texts under the desktop's font and style: every one whole in its box.
class TestTextsFit : public QObject {
    Q_OBJECT

private slots:
    void init() {
        font = QApplication::font();
        style = QApplication::style()->name();
    }
    void cleanup() {
        window.reset();
        QApplication::setFont(font);
        QApplication::setStyle(style);
    }

    void everyTextIsWholeInItsBox_data() {
        QTest::addColumn<int>("pointSize"); // 0: Qt's default
        QTest::addColumn<bool>("wide");
        QTest::newRow("Qt's default font and style") << 0 << false;
        QTest::newRow("a large font") << 14 << false;
        QTest::newRow("wide indicators, padded boxes") << 0 << true;
        QTest::newRow("both") << 14 << true;
    }
    void everyTextIsWholeInItsBox();

    void captionsAreWhiteUnderEveryStyle_data() {
        QTest::addColumn<QString>("style"); // empty: the one below that draws otherwise
        QTest::newRow("captions in an edit box's text colour") << QString();
        for (const QString &key : QStyleFactory::keys())
            QTest::newRow(qPrintable(key)) << key;
    }
    void captionsAreWhiteUnderEveryStyle();

private:
    void open(int pointSize, bool wide) {
        if (pointSize) {
            QFont large = QApplication::font();
            large.setPointSize(pointSize);
            QApplication::setFont(large);
        }
        if (wide)
            QApplication::setStyle(new WideStyle);
        window = std::make_unique<TFrmMain>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    QFont font;
    QString style;
    std::unique_ptr<TFrmMain> window;
};

void TestTextsFit::everyTextIsWholeInItsBox() {
    QFETCH(int, pointSize);
    QFETCH(bool, wide);
    open(pointSize, wide);

    // The measure sees a cut where there is one: a box of the form's size with the desktop's
    // font left as it is cuts "OutCnt" under every one of these, and scrolls it to show its end.
    QLineEdit plain(QStringLiteral("OutCnt"), window.get());
    plain.setGeometry(window->TbxOutCount->geometry());
    plain.show();
    QVERIFY(!FitsBox(&plain, plain.font(), plain.text()));
    const QImage cut = plain.grab().toImage();
    plain.setCursorPosition(0);
    QVERIFY(plain.grab().toImage() != cut);
    plain.hide();

    for (QLineEdit *box : window->findChildren<QLineEdit *>(Qt::FindDirectChildrenOnly)) {
        if (box == &plain)
            continue;
        const Texts texts = TextsOf(box->objectName());
        QVERIFY2(!texts.design.isEmpty(), qPrintable(box->objectName()));
        // A design text still shown is whole and not scrolled: its start is where the box
        // starts its text. (Without the focus: the caret would move too.)
        box->clearFocus();
        if (box->text() == texts.design) {
            QVERIFY2(FitsBox(box, box->font(), texts.design), qPrintable(box->objectName()));
            const QImage shown = box->grab().toImage();
            box->setCursorPosition(0);
            QVERIFY2(box->grab().toImage() == shown, qPrintable(box->objectName()));
        }
        // Once the box is written, every text it shows while working is whole, and a box whose
        // working texts fit at the desktop's size has it, whatever its design text needed.
        box->setText(texts.working.value(0, "/dev/ttyUSB0"));
        // The desktop's font, as the window gives it to a box: the same but for how it shapes.
        QFont desktop = QApplication::font(box);
        desktop.setStyleStrategy(box->font().styleStrategy());
        bool fitAsDesigned = FitsBox(box, desktop, QString()); // a line of it is not cut
        for (const QString &text : texts.working) {
            QVERIFY2(FitsBox(box, box->font(), text),
                     qPrintable(box->objectName() + ": \"" + text + '"'));
            fitAsDesigned = fitAsDesigned && FitsBox(box, desktop, text);
        }
        QVERIFY2(box->font().family() == desktop.family(), qPrintable(box->objectName()));
        if (fitAsDesigned)
            QVERIFY2(box->font() == desktop,
                     qPrintable(box->objectName() + " in " + box->font().toString()));
    }

    for (QWidget *w : window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        auto *label = qobject_cast<QLabel *>(w);
        auto *check = qobject_cast<QCheckBox *>(w);
        if (!label && !check)
            continue;
        const QString text = label ? label->text() : check->text();
        if (!text.trimmed().isEmpty())
            QVERIFY2(FitsCaption(w, text), qPrintable(w->objectName()));
        // The captions keep the form's font wherever it fits, which it does under all of these.
        QCOMPARE(w->font().family(), QString("Arial"));
        QCOMPARE(w->font().pixelSize(), 11);
        if (!check)
            continue;
        // A check box grows, if it must, only into room no other control takes.
        for (QWidget *other : window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (other != w && other->isVisible())
                QVERIFY2(!other->geometry().intersects(w->geometry()),
                         qPrintable(w->objectName() + " over " + other->objectName()));
        QVERIFY(window->rect().contains(w->geometry()));
        if (!wide)
            QCOMPARE(w->width(), check == window->CbxTalk ? 43 : check == window->CbxRST ? 77 : 80);
    }
}

// Every label and check box draws its caption in the form's white, whatever the style would
// give it: the brightest of its text's pixels is white, and a stem of a glyph is white through.
void TestTextsFit::captionsAreWhiteUnderEveryStyle() {
    QFETCH(QString, style);
    if (style.isEmpty())
        QApplication::setStyle(new TextColourCaptions);
    else
        QApplication::setStyle(style);
    window = std::make_unique<TFrmMain>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    int captions = 0;
    for (QWidget *w : window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        auto *label = qobject_cast<QLabel *>(w);
        auto *check = qobject_cast<QCheckBox *>(w);
        if ((!label && !check) || (label ? label->text() : check->text()).trimmed().isEmpty())
            continue;
        ++captions;
        const QImage text = w->grab(CaptionRect(w)).toImage();
        int brightest = 0, white = 0;
        for (int y = 0; y < text.height(); ++y)
            for (int x = 0; x < text.width(); ++x) {
                const QRgb px = text.pixel(x, y);
                brightest = std::max(brightest, qRed(px) + qGreen(px) + qBlue(px));
                white += (px & 0xFFFFFF) == 0xFFFFFF;
            }
        QVERIFY2(brightest == 3 * 255 && white >= 5,
                 qPrintable(w->objectName() + ": brightest " + QString::number(brightest) +
                            ", white pixels " + QString::number(white)));
    }
    QVERIFY(captions >= 3);
}

QTEST_MAIN(TestTextsFit)
#include "tst_text_fitting.moc"
