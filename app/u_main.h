#pragma once

#include "poll_log.h"
#include "port_return.h"
#include "record.h"
#include "serial_port.h"
#include "short_string.h"
#include "status_frame.h"
#include "talk_tips.h"
#include "ui_u_main.h"

#include <QAction>
#include <QTimer>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

class QMenu;

// The one window of the tool. Its controls come from the form (u_main.ui) under their own
// names and are public, as a form's components are: tests and handlers reach them directly.
class TFrmMain : public QWidget, public Ui::TFrmMain {
    Q_OBJECT

public:
    // Builds the window from its form and runs FormCreate.
    explicit TFrmMain(QWidget *parent = nullptr);
    // Runs FormDestroy while the controls still hold their last texts.
    ~TFrmMain() override;

    SerialPort *Serial = nullptr;
    QTimer *Timer = nullptr;

    void ButtClrClipsClick(QObject *Sender);
    // One poll: take what the board sent, show it, decode a lone status frame, send a command.
    void TimerTimer();
    // "Talk" ticked opens the port and starts polling; unticked stops polling and closes it.
    void CbxTalkChange();
    void FormDestroy();
    void FormCreate();

    // One command frame from the pending bits and the two switches as they stand now.
    void BuildOutMessage();
    // InMessage holds exactly one status frame: decode it and refresh the panel.
    void DecodeInMessage();

    // The figures of the test, as the tooltips tell them.
    const TestRecord &Record() const { return record_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ConnectHandlers();
    // Names and ties a screen reader speaks, and "Clr" as a button with a shortcut of its own.
    void NameForAssistiveTechnology();
    // Keeps every design text and every value the panel shows whole in its box under the
    // desktop's font and style.
    void FitTexts(); // in text_fitting.cpp
    void OfferPortNames();
    void ShowAllPortNames();
    // The tooltip of a control, built from the record when the operator hovers over it; empty
    // for a control that has none.
    std::string TipFor(const QObject *control) const;
    std::array<QLineEdit *, 4> RailBoxes() const { return {TbxV50, TbxV12, TbxV5A, TbxVMin5A}; }
    std::array<QLabel *, 4> RailLamps() const { return {Lbl50, Lbl12, Lbl5A, Lblmin5A}; }
    std::array<QLabel *, 5> FlagLamps() const {
        return {LblMainsFail, LblSupplyFail, LblFault, LblOTW, LblRstVRK};
    }
    // The numbers a status frame puts on the panel.
    std::array<QLineEdit *, 7> Readouts() const {
        return {TbxAdcRef, TbxV5D, TbxV50, TbxV12, TbxV5A, TbxVMin5A, TbxClips};
    }
    // The settings file (settings_window.cpp, over settings_io.h): read once at start-up, written
    // once at exit.
    void LoadSettings();
    void SaveSettings();
    // The device path the port box stands for, as bytes, at most 255 of them: the settings
    // line as read while the box still shows it, else the box's text in UTF-8.
    std::string PortNameInBox() const;
    // The port box's tooltip: the path, and when the settings file cannot be written, that the
    // path will not be kept and why; and while another window of this program runs, that the
    // one closed last keeps its path.
    std::string PortBoxTip() const;
    // While "Talk" is ticked and the device has hung up, each poll looks for it at its path and
    // opens it again when it is back; none of this runs while the port is open.
    void LookForTheDevice();
    // What the "Talk" tooltip tells about hang-ups and the device coming back.
    void TellReturn(TalkState &talk) const;

    // What the tooltips tell: the figures since "Talk" was last ticked, and the frame the panel
    // shows, which may be older than they are.
    TestRecord record_;
    std::optional<StatusFrame> shown_;

    // Old numbers look old. The panel keeps the last frame, but once no frame has come for a
    // second, or the port has closed, its readouts draw in the disabled text colour, its lamps
    // hollow, and the lamps' and readouts' descriptions tell the frame's age; the next frame
    // undoes all three. Only a change between the two touches a widget, so a poll with frames
    // flowing costs nothing. In stale_look.cpp, with the marks.
    void SetUpStaleLook();
    void MarkStale();
    void MarkLive();
    // Each poll: a hung-up port, or a frame shown more than a second ago, is stale.
    void CheckStale(Moment now);
    void DescribeStale();
    // The age changes each second only while "Talk" is ticked; unticked, the panel waits for the
    // operator and its descriptions say so once.
    void KeepAgeCurrent();
    // The tip of a readout or lamp with the shown frame's age after its first line, while stale.
    std::string WithAge(const QObject *control, std::string tip) const;
    std::array<QWidget *, 17> StaleWidgets() const;
    // What a readout or lamp says while live, from the shown frame and the record.
    QString LiveDescription(const QWidget *w) const;
    // Sets a widget's description from its live one and, while stale, the frame's age.
    void Describe(QWidget *w);
    bool stale_ = false;
    std::optional<Moment> shownAt_;
    QTimer *staleAge_ = nullptr; // keeps the descriptions' age current while stale and ticked

    // The lamps in the order the stale look and the marks take them: rails, flags, "Clr".
    std::array<QLabel *, 10> Lamps() const;
    // Over a lamp's own fill, what its colour alone does not say: a dark centre while stale, a
    // red corner once its rail or flag went out in this test.
    void PaintLampLook(std::size_t lamp);
    bool Marked(std::size_t lamp) const;
    // After the record changed: the lamps whose mark came or went are drawn and described again.
    void UpdateMarks();
    std::array<bool, 10> marks_{};
    std::uint64_t describedDisagreements_ = 0; // "In Reset"'s, as its description tells them

    // A test starts at each tick of "Talk" and when the operator asks for a new one: the record,
    // and with it every mark, starts afresh; the panel and the boxes stay as they are.
    void StartTest();
    std::optional<Moment> tickedAt_; // when "Talk" was last ticked, for its tooltip

public:
    // The window's own menu, on a right click anywhere but in an edit box; their shortcuts work
    // from anywhere in the window. "New test" sends nothing and changes no box. In test_menu.cpp.
    QAction *ActNewTest = nullptr;
    QAction *ActCopyTestSummary = nullptr;
    // What "Copy test summary" puts on the clipboard.
    std::string TestSummaryText() const;

    // Earlier tests and the saved record, in test_menu.cpp and test_record_save.cpp. A test
    // that ends having polled is kept, the newest first, with its summary as it stood then.
    QAction *ActSaveTestRecord = nullptr;
    struct EarlierTest {
        PollLog::TestId rows;
        std::chrono::system_clock::time_point startedAt;
        std::chrono::nanoseconds length;
        std::string summary;
    };
    static constexpr std::size_t kEarlierTests = 20;
    const std::deque<EarlierTest> &EarlierTests() const { return earlier_; }
    // Where the operator wants a record saved, given the name offered; empty for none. A file
    // dialog unless a test sets it.
    std::function<QString(const QString &offered)> ChooseRecordPath;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void SetUpTestMenu();
    void CopyTestSummary();
    // How long the test has run at `now`.
    std::chrono::nanoseconds TestElapsed(Moment now) const;
    // Keeps the test that ends, when it polled at all, and starts the rows of the next.
    void ArchiveTest(Moment now);
    void AddEarlierTestsMenu(QMenu &menu);
    const EarlierTest *FindEarlierTest(PollLog::TestId rows) const;
    // Asks where, then writes the summary and the test's rows there; says why when it fails.
    // The current test's when `earlier` is empty.
    void SaveTestRecord(std::optional<PollLog::TestId> earlier);
    QString AskRecordPath(const QString &offered);
    PollLog pollLog_;
    PollLog::TestId currentRows_ = 0;
    std::deque<EarlierTest> earlier_;
    QString recordFolder_; // where a record was last saved in this run

    // The tooltip as the tooltip shows it: a rail's with its trend drawn beside the text.
    QString ShownTip(const QObject *control, const std::string &tip) const;

    // Why the port at SerialPortName refused to open, for the "Talk" tooltip: the message box
    // only says that it did.
    void DiagnoseRefusal();
    std::string refusal_;
    PortReturn return_;
};

// Link state: shared by the window's handlers for the whole run, touched only on the GUI
// thread, all zero or empty at start.
extern TFrmMain *FrmMain;
extern ShortString InMessage;        // bytes received in the most recent poll
extern ShortString OutMessage;       // the most recent command frame
extern std::string SerialPortName;   // device path, at most 255 bytes (CutText255)
extern std::string SettingsFileName; // full path of the settings file, kept whole
extern std::uint8_t StatusFlags;
extern std::uint8_t CommandFlags; // command bits pending for the next command frame
extern std::uint8_t ClipCount;
extern std::uint8_t InCount;  // polls that received at least one byte; wraps 255 to 0
extern std::uint8_t OutCount; // command frames sent; wraps 255 to 0
extern std::int32_t AdcRef;
extern double V5D;                   // volts, derived from AdcRef
extern double V50, V12, V5A, VMin5A; // millivolts as received

// Where the settings file lives: beside the running executable, or in the working directory
// when the system cannot tell where the executable is.
std::string SettingsFileBesideExecutable();
