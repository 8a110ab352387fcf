#include "u_main.h"

#include "error_report.h"

#include <QCheckBox>
#include <QLabel>

#include <unistd.h>

#include <chrono>
#include <vector>

namespace {
constexpr std::chrono::milliseconds kPollInterval{200};
// Designer stores fonts in points; the captions are sized in pixels so that they fit their
// 15-pixel boxes whatever the screen's resolution.
constexpr int kCaptionPixelSize = 11;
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
    for (QWidget *w : findChildren<QWidget *>()) {
        if (qobject_cast<QLabel *>(w) || qobject_cast<QCheckBox *>(w)) {
            QFont f = w->font();
            f.setPixelSize(kCaptionPixelSize);
            w->setFont(f);
        }
    }
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setTimerType(Qt::PreciseTimer);
    Timer->setInterval(kPollInterval);
    ConnectHandlers();
    RunGuarded([this] { FormCreate(); });
}

TFrmMain::~TFrmMain() {
    RunGuarded([this] { FormDestroy(); });
}

void TFrmMain::ConnectHandlers() {}

void TFrmMain::FormCreate() {
    TbxOS->setText(QStringLiteral("Linux"));
    setWindowTitle(QStringLiteral("Quorvel v: 2019-01-22"));
    // Kept whole: a path cut at 255 characters would name some other file.
    SettingsFileName = SettingsFileBesideExecutable();
    LoadSettings();
}

// Neither stops the timer nor closes the port: both go with the window.
void TFrmMain::FormDestroy() { SaveSettings(); }
