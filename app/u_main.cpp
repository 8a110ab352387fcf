#include "u_main.h"

#include "cached_panel_style.h"
#include "command_frame.h"
#include "error_report.h"
#include "link_tips.h"
#include "number_text.h"
#include "port_names.h"
#include "status_frame.h"
#include "u_bytes.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QHelpEvent>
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
#include <vector>

namespace {
constexpr std::chrono::milliseconds kPollInterval{200};
// Designer stores fonts in points; the captions are sized in pixels so that they fit their
// 15-pixel boxes whatever the screen's resolution.
constexpr int kCaptionPixelSize = 11;
constexpr qint32 kBaudRate = 19200;

void Show(QLineEdit *box, const std::string &text) {
    const QString t = QString::fromStdString(text);
    // Rewriting an unchanged box every poll would only repaint it for nothing.
    if (box->text() == t)
        return;
    box->setText(t);
    // A dump longer than its box shows from its first byte, not scrolled to its end.
    box->setCursorPosition(0);
}

// `words` say what the colour says, for a screen reader; they change only with it.
void Light(QLabel *lamp, LampColour colour, const char *words = nullptr) {
    const QColor c = QColor::fromRgb(static_cast<QRgb>(colour));
    if (lamp->palette().color(QPalette::Window) == c)
        return;
    QPalette p = lamp->palette();
    p.setColor(QPalette::Window, c);
    lamp->setPalette(p);
    if (words)
        lamp->setAccessibleDescription(QString::fromLatin1(words));
}

// The tips are plain text, but a tooltip takes anything that looks like markup as markup, and a
// path may hold a '<'.
QString PlainTip(const std::string &tip) {
    const QString text = QString::fromStdString(tip);
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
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
        if (qobject_cast<QLabel *>(w) || qobject_cast<QCheckBox *>(w)) {
            QFont f = w->font();
            f.setPixelSize(kCaptionPixelSize);
            w->setFont(f);
        }
    }
    Serial = new SerialPort(this);
    Serial->setObjectName(QStringLiteral("Serial"));
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setTimerType(Qt::PreciseTimer);
    Timer->setInterval(kPollInterval);
    for (QLabel *lamp : RailLamps())
        lamp->setAccessibleDescription(QString::fromLatin1(kNoFrameWords));
    for (QLabel *lamp : FlagLamps())
        lamp->setAccessibleDescription(QString::fromLatin1(kNoFrameWords));
    ConnectHandlers();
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
    for (QWidget *w : RailBoxes())
        w->installEventFilter(this);
    for (QWidget *w : RailLamps())
        w->installEventFilter(this);
    for (QWidget *w : FlagLamps())
        w->installEventFilter(this);
    for (QWidget *w : std::initializer_list<QWidget *>{TbxV5D, TbxAdcRef, TbxInMessageLength,
                                                       TbxInMessage, TbxSerialPortName, CbxTalk})
        w->installEventFilter(this);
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
        const std::string tip = TipFor(watched);
        if (!tip.empty()) {
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), PlainTip(tip),
                               static_cast<QWidget *>(watched));
            return true;
        }
    }
    // Adapters come and go on a bench: the list is taken afresh each time the box is entered.
    if (watched == TbxSerialPortName && event->type() == QEvent::FocusIn)
        OfferPortNames();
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
    if (CbxTalk->isChecked()) {
        statistics_.Start(std::chrono::steady_clock::now());
        try {
            Serial->SetActive(false);
            SerialPortName = PortNameInBox();
            Serial->SetDevice(QByteArray::fromStdString(SerialPortName));
            Serial->SetBaudRate(kBaudRate);
            Serial->SetActive(true);
            Timer->start();
            return_.Opened(*Serial);
        } catch (const std::exception &e) {
            QMessageBox box(QMessageBox::NoIcon, QString(), QString::fromUtf8(e.what()),
                            QMessageBox::Ok, this);
            box.exec();
        }
    } else {
        // The timer stops first, so that no poll can run against a closed port.
        Timer->stop();
        Serial->SetActive(false);
    }
}

void TFrmMain::TimerTimer() {
    if (Serial->HungUp())
        LookForTheDevice();
    InMessage = Serial->ReadWaiting();
    const int n = static_cast<int>(InMessage.size());
    Show(TbxInMessage, BytesToDecText(InMessage.str(), n));
    if (n > 0) {
        ++InCount;
        Show(TbxInCount, FormatInt3(InCount));
    }
    Show(TbxInMessageLength, FormatInt3(n));
    // A status frame counts only when it arrives whole and alone within one poll.
    if (static_cast<std::size_t>(n) == kStatusFrameLength)
        DecodeInMessage();
    BuildOutMessage();
    Show(TbxOutMessage, BytesToDecText(OutMessage.str(), static_cast<int>(OutMessage.size())));
    ++OutCount;
    Show(TbxOutCount, FormatInt3(OutCount));
    Serial->Write(OutMessage.str());
    statistics_.Poll(static_cast<std::size_t>(n),
                     static_cast<std::size_t>(n) == kStatusFrameLength ? &*shown_ : nullptr,
                     std::chrono::steady_clock::now());
}

// Looked for before the poll reads, so that a device found again gets this poll's command
// frame and answers it by the next poll.
void TFrmMain::LookForTheDevice() {
    const Moment now = std::chrono::steady_clock::now();
    statistics_.HungUp(Serial->HungUpAt());
    switch (return_.Look(*Serial, now)) {
    case PortReturn::Outcome::Reopened:
        statistics_.Reopened(now);
        break;
    case PortReturn::Outcome::Refused:
        statistics_.ReopenFailed();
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
    Light(Lbl50, panel.lamp50, RailWords(panel.lamp50));
    Light(Lbl12, panel.lamp12, RailWords(panel.lamp12));
    Light(Lbl5A, panel.lamp5A, RailWords(panel.lamp5A));
    Light(Lblmin5A, panel.lampMin5A, RailWords(panel.lampMin5A));
    Light(LblMainsFail, panel.mainsFail, FlagWords(panel.mainsFail));
    Light(LblSupplyFail, panel.supplyFail, FlagWords(panel.supplyFail));
    Light(LblFault, panel.fault, FlagWords(panel.fault));
    Light(LblOTW, panel.overTemperature, FlagWords(panel.overTemperature));
    Light(LblRstVRK, panel.inReset, FlagWords(panel.inReset));
    Light(ButtClrClips, panel.clearClips);
    Show(TbxClips, panel.clips);
}

std::string TFrmMain::TipFor(const QObject *control) const {
    const Moment now = std::chrono::steady_clock::now();
    const StatusFrame *shown = shown_ ? &*shown_ : nullptr;
    for (std::size_t i = 0; i < kRails.size(); ++i)
        if (control == RailBoxes()[i] || control == RailLamps()[i])
            return RailTip(i, statistics_, shown, now);
    for (std::size_t i = 0; i < kFlags.size(); ++i)
        if (control == FlagLamps()[i])
            return FlagTip(i, statistics_, shown, now);
    if (control == TbxV5D || control == TbxAdcRef)
        return ReferenceTip(statistics_, shown);
    if (control == TbxInMessageLength || control == TbxInMessage)
        return LinkTip(statistics_, now);
    if (control == TbxSerialPortName)
        return PortTip(TbxSerialPortName->text().toStdString());
    if (control == CbxTalk) {
        const std::string device = SerialPort::DevicePath(Serial->Device()).toStdString();
        TalkState talk;
        talk.ticked = CbxTalk->isChecked();
        talk.open = Serial->Active();
        talk.path = SerialPortName;
        talk.device = device;
        talk.since = statistics_.started;
        if (Serial->HungUp())
            talk.hungUp = Serial->HungUpAt();
        TellReturn(talk);
        return TalkTip(talk, now);
    }
    return {};
}

void TFrmMain::TellReturn(TalkState &talk) const {
    talk.adapter = return_.Adapter();
    talk.hangUps = statistics_.hangUps;
    talk.reopens = statistics_.reopens;
    talk.lastAway = statistics_.lastAway;
    talk.longestAway = statistics_.longestAway;
    talk.reopened = statistics_.backSince;
    talk.back = return_.Back();
    talk.refusal = return_.Refusal();
    talk.another = return_.Another();
    talk.expected = return_.Adapter();
    talk.nextTry = return_.NextTry();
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
