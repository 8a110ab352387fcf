// SPDX-License-Identifier: Apache-2.0
#include "u_main.h"

#include "cached_panel_style.h"
#include "command_frame.h"
#include "error_report.h"
#include "flags.h"
#include "label_button.h"
#include "number_text.h"
#include "panel_tips.h"
#include "port_diagnosis.h"
#include "port_names.h"
#include "status_frame.h"
#include "trend_plot.h"
#include "u_bytes.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextDocument>
#include <QToolTip>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace {
constexpr std::chrono::milliseconds kPollInterval{200};
// Designer stores fonts in points; the captions are sized in pixels so that they fit their
// 15-pixel boxes whatever the screen's resolution.
constexpr int kCaptionPixelSize = 11;
constexpr qint32 kBaudRate = 19200;
// Alt and the caption's first letter, as a button captioned "&Clr" would have it; no other
// control of the window has a mnemonic, and the edit boxes leave Alt+letter alone.
const QKeySequence kClrKey(Qt::ALT | Qt::Key_C);

// What "Clr" does and its key, for its tooltip and a screen reader alike.
QString ClrTip() {
    return QStringLiteral("Clears the board's clip counter with the next command frame (%1)")
        .arg(kClrKey.toString(QKeySequence::NativeText));
}

enum class Fit { Whole, Dump };

void Show(QLineEdit *box, const std::string &text, Fit fit = Fit::Whole) {
    const QString t = QString::fromStdString(text);
    // Rewriting an unchanged box every poll would only repaint it for nothing.
    if (box->text() == t)
        return;
    box->setText(t);
    // A dump longer than its box shows from its first byte, not scrolled to its end. Any other
    // text fits its box, so where its cursor stands shows only as the caret of the box that has
    // the window's focus, which stays at the start as it always did; moving the others' cost a
    // poll thousands of instructions for nothing to see.
    if (fit == Fit::Dump || box->window()->focusWidget() == box)
        box->setCursorPosition(0);
}

// True when the colour changed, which also repaints the lamp.
bool Light(QLabel *lamp, LampColour colour) {
    const QColor c = QColor::fromRgb(static_cast<QRgb>(colour));
    if (lamp->palette().color(QPalette::Window) == c)
        return false;
    QPalette p = lamp->palette();
    p.setColor(QPalette::Window, c);
    lamp->setPalette(p);
    return true;
}

// Down, or Alt+Down, opens the list as a combo box's does.
bool OpensPortList(const QKeyEvent &key) {
    const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
    return key.key() == Qt::Key_Down && (mods == Qt::NoModifier || mods == Qt::AltModifier);
}

// The tips are plain text, but a tooltip takes anything that looks like markup as markup, and a
// path may hold a '<'.
QString PlainTip(const std::string &tip) {
    const QString text = QString::fromStdString(tip);
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}

// A label of the form for a flag of flags.h, by its object name there. The form is built from
// u_main.ui, so a flag whose lamp or caption is not on it is a mistake of the build: it stops
// the program at start-up, naming both, rather than leaving a lamp that shows nothing.
QLabel *FlagLabel(const QWidget &form, const char *objectName, const FlagInfo &flag) {
    auto *label =
        form.findChild<QLabel *>(QString::fromLatin1(objectName), Qt::FindDirectChildrenOnly);
    if (!label)
        qFatal("The form (app/u_main.ui) has no label %s for the flag \"%s\" of flags.h",
               objectName, flag.name);
    return label;
}

// The panel's one table, in PanelPart's order: each rail's lamp and readout in the order of
// kRails, each flag's lamp in the order of kFlags, then "Clr" and the reference's readouts. A
// table that leaves a part out does not compile.
PanelParts PanelPartsOf(TFrmMain &w) {
    using Kind = PanelPart::Kind;
    const std::pair<QLabel *, QLineEdit *> rails[] = {
        {w.Lbl50, w.TbxV50},
        {w.Lbl12, w.TbxV12},
        {w.Lbl5A, w.TbxV5A},
        {w.Lblmin5A, w.TbxVMin5A},
    };
    const PanelPart others[] = {
        {Kind::Clips, 0, w.ButtClrClips, w.TbxClips},
        {Kind::Reference, 0, nullptr, w.TbxAdcRef},
        {Kind::Reference, 0, nullptr, w.TbxV5D},
    };
    static_assert(std::size(rails) == kRails.size(), "a lamp and a readout for each rail");
    static_assert(kRails.size() + kFlags.size() + std::size(others) == kPanelParts,
                  "every part of the panel once");
    PanelParts parts{};
    auto to = parts.begin();
    for (std::size_t i = 0; i < kRails.size(); ++i)
        *to++ = {Kind::Rail, i, rails[i].first, rails[i].second};
    for (std::size_t i = 0; i < kFlags.size(); ++i)
        *to++ = {Kind::Flag, i, FlagLabel(w, kFlags[i].lamp, kFlags[i]), nullptr};
    std::copy(std::begin(others), std::end(others), to);
    return parts;
}
} // namespace

TFrmMain *FrmMain = nullptr;
ShortString InMessage;
ShortString OutMessage;
std::string SerialPortName;
std::string SettingsFileName;
std::uint8_t StatusFlags = 0;
std::uint8_t CommandFlags = 0;
std::uint8_t ClipCount = 0;
std::uint8_t InCount = 0;
std::uint8_t OutCount = 0;
std::int32_t AdcRef = 0;
double V5D = 0;
double V50 = 0;
double V12 = 0;
double V5A = 0;
double VMin5A = 0;

std::string SettingsFileBesideExecutable() {
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return "Settings.txt";
        if (static_cast<std::size_t>(n) < buf.size()) {
            const std::string exe(buf.data(), static_cast<std::size_t>(n));
            return exe.substr(0, exe.rfind('/') + 1) + "Settings.txt";
        }
        buf.resize(buf.size() * 2);
    }
}

TFrmMain::TFrmMain(QWidget *parent) : QWidget(parent) {
    setupUi(this);
    auto *panels = new CachedPanelStyle;
    panels->setParent(this);
    for (QLineEdit *box : findChildren<QLineEdit *>())
        box->setStyle(panels);
    for (QWidget *w : findChildren<QWidget *>()) {
        auto *check = qobject_cast<QCheckBox *>(w);
        if (qobject_cast<QLabel *>(w) || check) {
            QFont f = w->font();
            f.setPixelSize(kCaptionPixelSize);
            w->setFont(f);
        }
        // Some styles draw a check box's caption in the text colour of an edit box (Adwaita),
        // others in a button's: under every one it is the form's white, as a label's is.
        if (check) {
            QPalette p = check->palette();
            for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                const QColor white = p.color(group, QPalette::WindowText);
                p.setColor(group, QPalette::Text, white);
                p.setColor(group, QPalette::ButtonText, white);
            }
            check->setPalette(p);
        }
    }
    Serial = new SerialPort(this);
    Serial->setObjectName(QStringLiteral("Serial"));
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setTimerType(Qt::PreciseTimer);
    Timer->setInterval(kPollInterval);
    using Kind = PanelPart::Kind;
    const PanelParts parts = PanelPartsOf(*this);
    for (const PanelPart &part : parts)
        if (part.kind == Kind::Rail || part.kind == Kind::Flag)
            part.lamp->setAccessibleDescription(QString::fromLatin1(kNoFrameWords));
    NameForAssistiveTechnology();
    FitTexts();
    look_ = std::make_unique<PanelLook>(parts, CbxTalk, record_, shown_, ClrTip());
    look_->MarkTheLineOn(TbxInMessageLength);
    ConnectHandlers();
    SetUpTestMenu();
    RunGuarded([this] { FormCreate(); });
}

TFrmMain::~TFrmMain() {
    RunGuarded([this] { FormDestroy(); });
}

void TFrmMain::ConnectHandlers() {
    // "Clr" is a label that works as a button.
    ButtClrClips->installEventFilter(this);
    connect(Timer, &QTimer::timeout, this, &TFrmMain::TimerTimer);
    connect(CbxTalk, &QCheckBox::toggled, this, &TFrmMain::CbxTalkChange);
    // The port box offers the machine's serial ports while the operator types; what it holds
    // is still only what was typed or picked.
    auto *completer = new QCompleter(new QStringListModel(this), this);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    TbxSerialPortName->setCompleter(completer);
    TbxSerialPortName->installEventFilter(this);
    // Tooltips are built when asked for: a poll that formatted texts nobody reads would cost CPU
    // for nothing.
    // The clip count has no tip of its own; it gets the frame's age like the other readouts.
    for (const PanelPart &part : look_->Parts()) {
        if (part.lamp && part.lamp != ButtClrClips)
            part.lamp->installEventFilter(this);
        if (part.readout)
            part.readout->installEventFilter(this);
    }
    for (QWidget *w : std::initializer_list<QWidget *>{TbxInMessageLength, TbxInMessage,
                                                       TbxSerialPortName, CbxTalk})
        w->installEventFilter(this);
}

void TFrmMain::NameForAssistiveTechnology() {
    // A box's own text is a number or a dump, which says nothing without its caption.
    const std::pair<QWidget *, const char *> names[] = {
        {TbxV50, "+50V reading"},
        {TbxV12, "+12V reading"},
        {TbxV5A, "+5VA reading"},
        {TbxVMin5A, "-5VA reading"},
        {TbxV5D, "+5VD reading"},
        {TbxAdcRef, "ADCRef reading"},
        {TbxClips, "clip count"},
        {TbxInMessage, "received bytes"},
        {TbxInMessageLength, "received length"},
        {TbxInCount, "receiving polls count"},
        {TbxOutMessage, "sent bytes"},
        {TbxOutCount, "sent frames count"},
        {TbxSerialPortName, "port path"},
        {TbxOS, "operating system"},
        // A lamp's caption is five spaces; what its colour says is in its description.
        {Lbl50, "+50V lamp"},
        {Lbl12, "+12V lamp"},
        {Lbl5A, "+5VA lamp"},
        {Lblmin5A, "-5VA lamp"},
        {ButtClrClips, "Clr: clear the clip counter"},
    };
    for (const auto &[control, name] : names)
        control->setAccessibleName(QString::fromLatin1(name));
    // Captions that stand beside one box or lamp; the rail lamps share theirs with the boxes.
    const std::pair<QLabel *, QWidget *> captions[] = {
        {Label3, TbxV50},
        {Label4, TbxV12},
        {Label5, TbxV5A},
        {Label6, TbxVMin5A},
        {Label10, TbxV5D},
        {Label9, TbxAdcRef},
        {Label19, TbxInMessageLength},
    };
    for (const auto &[caption, control] : captions)
        caption->setBuddy(control);
    // A flag's lamp, and the caption beside it that shows the flag's name, from its row.
    for (const FlagInfo &flag : kFlags) {
        QLabel *lamp = FlagLabel(*this, flag.lamp, flag);
        QLabel *caption = FlagLabel(*this, flag.caption, flag);
        lamp->setAccessibleName(QString::fromUtf8(flag.spoken));
        caption->setText(QString::fromUtf8(flag.name));
        caption->setBuddy(lamp);
    }
    // Not in the tab order, which stays as the form has it: the shortcut is the keyboard's way.
    PresentAsButton(ButtClrClips, kClrKey);
    ButtClrClips->setAccessibleDescription(ClrTip());
}

// The by-id names come first: they stay with the adapter when the bench is replugged.
void TFrmMain::OfferPortNames() {
    const QStringList names = PortNames();
    static_cast<QStringListModel *>(TbxSerialPortName->completer()->model())->setStringList(names);
    // The list would open as narrow as the box, where two adapters' by-id names, cut after
    // "/dev/serial/by-", look the same.
    QAbstractItemView *popup = TbxSerialPortName->completer()->popup();
    int widest = 0;
    for (const QString &name : names)
        widest = std::max(widest, popup->fontMetrics().horizontalAdvance(name));
    popup->setMinimumWidth(widest + 2 * popup->fontMetrics().averageCharWidth() +
                           2 * popup->frameWidth() +
                           popup->verticalScrollBar()->sizeHint().width());
}

bool TFrmMain::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        const std::string tip = look_->WithAge(watched, TipFor(watched));
        if (!tip.empty()) {
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(),
                               ShownTip(watched, tip), static_cast<QWidget *>(watched));
            return true;
        }
    }
    // Adapters come and go on a bench: the list is taken afresh each time the box is entered.
    if (watched == TbxSerialPortName && event->type() == QEvent::FocusIn)
        OfferPortNames();
    if (watched == TbxSerialPortName && event->type() == QEvent::KeyPress &&
        OpensPortList(*static_cast<QKeyEvent *>(event))) {
        ShowAllPortNames();
        return true;
    }
    if (watched == ButtClrClips && event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // A click is a left press and release over the label; sliding off it first cancels.
        if (mouse->button() == Qt::LeftButton &&
            ButtClrClips->rect().contains(mouse->position().toPoint())) {
            ButtClrClipsClick(ButtClrClips);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFrmMain::CbxTalkChange() {
    look_->TalkChanged();
    if (CbxTalk->isChecked()) {
        tickedAt_ = std::chrono::steady_clock::now();
        StartTest();
        refusal_.clear();
        try {
            Serial->SetActive(false);
            SerialPortName = PortNameInBox();
            Serial->SetDevice(QByteArray::fromStdString(SerialPortName));
            Serial->SetBaudRate(kBaudRate);
            Serial->SetActive(true);
            Timer->start();
            return_.Opened(*Serial);
        } catch (const std::exception &e) {
            if (!Serial->Active()) {
                return_.Forget();
                DiagnoseRefusal();
            }
            QMessageBox box(QMessageBox::NoIcon, QString(), QString::fromUtf8(e.what()),
                            QMessageBox::Ok, this);
            box.exec();
        }
    } else {
        // The timer stops first, so that no poll can run against a closed port.
        Timer->stop();
        const Moment now = std::chrono::steady_clock::now();
        record_.Stop(now);
        look_->UpdateLineMark(now);
        Serial->SetActive(false);
    }
}

void TFrmMain::StartTest() {
    const Moment now = std::chrono::steady_clock::now();
    ArchiveTest(now);
    // Unticked, a new test waits for the tick: its clock runs only while "Talk" is ticked.
    if (CbxTalk->isChecked())
        record_.Start(now, std::chrono::system_clock::now(), testLength_);
    else
        record_.Clear();
    look_->UpdateMarks();
    look_->UpdateLineMark(now);
}

void TFrmMain::TimerTimer() {
    if (Serial->HungUp())
        LookForTheDevice();
    InMessage = Serial->ReadWaiting();
    const int n = static_cast<int>(InMessage.size());
    Show(TbxInMessage, BytesToDecText(InMessage.str(), n), Fit::Dump);
    if (n > 0) {
        ++InCount;
        Show(TbxInCount, FormatInt3(InCount));
    }
    Show(TbxInMessageLength, FormatInt3(n));
    // A status frame counts only when it arrives whole and alone within one poll.
    const bool frame = static_cast<std::size_t>(n) == kStatusFrameLength;
    if (frame)
        DecodeInMessage();
    BuildOutMessage();
    Show(TbxOutMessage, BytesToDecText(OutMessage.str(), static_cast<int>(OutMessage.size())),
         Fit::Dump);
    ++OutCount;
    Show(TbxOutCount, FormatInt3(OutCount));
    Serial->Write(OutMessage.str());
    const Moment now = std::chrono::steady_clock::now();
    // Once the test has ended the poll goes on, and nothing it brings counts or is kept.
    const TestRecord::Polled polled =
        record_.Poll(static_cast<std::size_t>(n), frame ? &*shown_ : nullptr, now);
    record_.Sent(static_cast<std::uint8_t>(OutMessage.str()[0]));
    if (frame)
        look_->UpdateMarks();
    look_->CheckStale(now, Serial->HungUp());
    if (polled == TestRecord::Polled::Counted)
        pollLog_.Add(std::chrono::system_clock::now(), record_.Elapsed(now), OutMessage[0],
                     InMessage.str());
    else if (polled == TestRecord::Polled::Ended)
        TestReachedItsLength();
}

// Looked for before the poll reads, so that a device found again gets this poll's command
// frame and answers it by the next poll.
void TFrmMain::LookForTheDevice() {
    const Moment now = std::chrono::steady_clock::now();
    record_.HungUp(Serial->HungUpAt());
    switch (return_.Look(*Serial, now)) {
    case PortReturn::Outcome::Reopened:
        record_.Reopened(now);
        break;
    case PortReturn::Outcome::Refused:
        record_.ReopenFailed(now);
        break;
    case PortReturn::Outcome::Away:
        break;
    }
}

// Nothing is sent now: the request waits for the next poll's frame.
void TFrmMain::ButtClrClipsClick(QObject *) {
    CommandFlags |= kCommandClearClips;
}

void TFrmMain::BuildOutMessage() {
    CommandFlags = CommandBits(CommandFlags, CbxRST->isChecked(), CbxCrydom->isChecked());
    OutMessage = CommandFrame(CommandFlags);
    CommandFlags = 0;
}

void TFrmMain::DecodeInMessage() {
    look_->Shown(std::chrono::steady_clock::now());
    const StatusFrame frame = DecodeStatusFrame(InMessage.str());
    StatusFlags = frame.flags;
    AdcRef = frame.adcRef;
    V50 = frame.v50;
    V12 = frame.v12;
    V5A = frame.v5a;
    VMin5A = frame.vMin5A;
    ClipCount = frame.clips;
    V5D = DerivedV5D(AdcRef);
    shown_ = frame;

    const StatusPanel panel = StatusPanelOf(frame);
    Show(TbxAdcRef, panel.adcRef);
    Show(TbxV50, panel.v50);
    Show(TbxV12, panel.v12);
    Show(TbxV5A, panel.v5a);
    Show(TbxVMin5A, panel.vMin5A);
    Show(TbxV5D, panel.v5d);
    // In the order of the panel's lamps: the rails', the flags', then "Clr".
    const LampColour rails[] = {panel.lamp50, panel.lamp12, panel.lamp5A, panel.lampMin5A};
    static_assert(std::size(rails) == kRails.size(), "a colour for each rail");
    static_assert(kLamps == kRails.size() + kFlags.size() + 1, "a colour for each lamp");
    const auto &lamps = look_->Lamps();
    std::size_t lamp = 0;
    const auto light = [&](LampColour colour) {
        if (Light(lamps[lamp], colour))
            look_->Relit(lamp);
        ++lamp;
    };
    for (const LampColour colour : rails)
        light(colour);
    for (const LampColour colour : panel.flagLamps)
        light(colour);
    light(panel.clearClips);
    Show(TbxClips, panel.clips);
    look_->MarkLive();
}

std::string TFrmMain::TipFor(const QObject *control) const {
    const Moment now = std::chrono::steady_clock::now();
    const StatusFrame *shown = shown_ ? &*shown_ : nullptr;
    for (const PanelPart &part : look_->Parts()) {
        if (control != part.lamp && control != part.readout)
            continue;
        switch (part.kind) {
        case PanelPart::Kind::Rail:
            return RailTip(part.index, record_, shown, now);
        case PanelPart::Kind::Flag:
            return FlagTip(part.index, record_, shown, now);
        case PanelPart::Kind::Reference:
            return ReferenceTip(record_, shown);
        case PanelPart::Kind::Clips:
            break;
        }
    }
    if (control == TbxInMessageLength || control == TbxInMessage)
        return LinkTip(record_, now);
    if (control == ButtClrClips)
        return ClrTip().toStdString();
    // From the path's bytes: one that is not UTF-8 would not come back from a trip through text.
    if (control == TbxSerialPortName)
        return PortBoxTip();
    if (control == CbxTalk) {
        const std::string device =
            SerialPort::DevicePath(QByteArray::fromStdString(SerialPortName)).toStdString();
        TalkState talk;
        talk.ticked = CbxTalk->isChecked();
        talk.open = Serial->Active();
        talk.path = SerialPortName;
        talk.device = device;
        talk.since = tickedAt_;
        talk.testStarted = record_.started;
        if (Serial->HungUp())
            talk.hungUp = Serial->HungUpAt();
        TellReturn(talk);
        // Looked for only now, over the kernel's list of terminals: a poll never does.
        const std::optional<AdapterPlace> place =
            talk.hungUp ? return_.Elsewhere() : std::optional<AdapterPlace>();
        if (place) {
            talk.elsewhere = place->node;
            talk.elsewhereById = place->byId;
        }
        talk.openDiagnosis = refusal_;
        const std::string ended = EndedTip(record_, now);
        talk.ended = ended;
        // A device that is back but will not open again is told why as a refused tick is, worked
        // out only when the operator asks: the poll itself only stats the path. From what the
        // last try met, never by opening the device again: a hover must not pulse its DTR line.
        std::string why;
        if (StillRefusedTold(talk)) {
            DiagnosisContext context = CurrentDiagnosisContext();
            context.tryOpen = nullptr;
            why = DiagnosePortRefusal(SerialPortName, Serial->LastOpenErrno(), context);
            talk.reopenDiagnosis = why;
        }
        return TalkTip(talk, now);
    }
    return {};
}

void TFrmMain::TellReturn(TalkState &talk) const {
    talk.adapter = return_.Adapter();
    talk.hangUps = record_.hangUps;
    talk.reopens = record_.reopens;
    talk.refusedTries = record_.failedReopens;
    talk.lastAway = record_.lastAway;
    talk.longestAway = record_.longestAway;
    talk.reopened = record_.backSince;
    talk.back = return_.Back();
    talk.refusal = return_.Refusal();
    talk.another = return_.Another();
    talk.notByItself = return_.NotByItself();
    talk.nextTry = return_.NextTry();
    talk.lookingSince = return_.LookingSince();
}

void TFrmMain::FormCreate() {
    TbxOS->setText(QStringLiteral("Linux"));
    setWindowTitle(QStringLiteral("Quorvel v: 2019-01-22"));
    // Kept whole: a path cut at 255 characters would name some other file.
    SettingsFileName = SettingsFileBesideExecutable();
    LoadSettings();
}

// Neither stops the timer nor closes the port: both go with the window.
void TFrmMain::FormDestroy() {
    SaveSettings();
}

void TFrmMain::DiagnoseRefusal() {
    refusal_ =
        DiagnosePortRefusal(SerialPortName, Serial->LastOpenErrno(), CurrentDiagnosisContext());
}

// The whole list as taken on entering the box, whatever is typed: the box's text stays until a
// name is picked.
void TFrmMain::ShowAllPortNames() {
    QCompleter *completer = TbxSerialPortName->completer();
    completer->setCompletionPrefix(QString());
    completer->complete();
}

QString TFrmMain::ShownTip(const QObject *control, const std::string &tip) const {
    for (const PanelPart &part : look_->Parts()) {
        if (part.kind != PanelPart::Kind::Rail || (control != part.lamp && control != part.readout))
            continue;
        const RailTrend &trend = record_.trends[part.index];
        if (!record_.started || trend.Size() == 0)
            break;
        const auto *widget = static_cast<const QWidget *>(control);
        return TipWithTrend(TrendPlot(trend, kRails[part.index].limits,
                                      record_.Clock(std::chrono::steady_clock::now()),
                                      QToolTip::palette(), widget->devicePixelRatioF()),
                            QString::fromStdString(tip));
    }
    return PlainTip(tip);
}
