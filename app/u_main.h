// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "lamp_look.h"
#include "poll_log.h"
#include "port_return.h"
#include "record.h"
#include "record_writes.h"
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
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

    // The form's handlers, and the port and the poll's timer they drive.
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

    // The test: its figures, as the tooltips tell them, and the window's own menu, on a right
    // click anywhere but in an edit box, whose shortcuts work from anywhere in the window.
    // "New test" sends nothing and changes no box. In record_menu.cpp and record_save.cpp.
    const TestRecord &Record() const { return record_; }
    QAction *ActNewTest = nullptr;
    QAction *ActCopyTestSummary = nullptr;
    QAction *ActSaveTestRecord = nullptr;
    // "Name this test…" (F2): the board's name for the summary, the menu and the record's file.
    QAction *ActNameTest = nullptr;
    // "Test length": until a New test, then 1, 2, 5, 10, 30 and 60 minutes of ticked time, for
    // the run; the choice holds for the current test at once.
    std::array<QAction *, 7> ActTestLength{};
    // What "Copy test summary" puts on the clipboard.
    std::string TestSummaryText() const;
    // What the last save of a test that ended saved took of it: its polls and its name. The
    // test is saved while both are still as they were (close_question.cpp).
    struct SavedAs {
        std::uint64_t polls = 0;
        std::string name;
    };
    // A test that ends having polled is kept, the newest first, with its summary as it stood
    // then, and the name it had, which the operator may still give or change.
    struct EarlierTest {
        PollLog::TestId rows;
        std::chrono::system_clock::time_point startedAt;
        std::chrono::nanoseconds length;
        std::string summary;
        std::string name;
        std::uint64_t polls = 0, frames = 0;
        std::optional<SavedAs> saved;
        // It received a frame and its record was never saved as it now stands.
        bool Unsaved() const;
    };
    // Past twenty the oldest goes. In a run that keeps records (it has saved one) the oldest
    // that needs no saving goes instead, so that a board nobody saved waits for the close's
    // question, up to kMostEarlierTests.
    static constexpr std::size_t kEarlierTests = 20;
    static constexpr std::size_t kMostEarlierTests = 200;
    const std::deque<EarlierTest> &EarlierTests() const { return earlier_; }
    // Where the operator wants a record saved, given the name offered; empty for none. A file
    // dialog unless a test sets it.
    std::function<QString(const QString &offered)> ChooseRecordPath;
    // Where "Save All…" at the close saves, given the folder offered; empty for none. A folder
    // dialog unless a test sets it.
    std::function<QString(const QString &offered)> ChooseRecordFolder;
    // The tests of the run that received a frame and whose record was never saved as they now
    // stand, the oldest first, by their rows; the current test's are the last.
    std::vector<PollLog::TestId> UnsavedTests() const;
    // Writes `text` under `path` beside the poll (record_save.cpp, over record_writes.h): the
    // writes run one after another in the order asked, each whole or not at all, while the
    // window takes every click and key; one still under way after half a second shows a small
    // window beside this one with its path and Cancel. `text` runs on the writer's thread and
    // must own what it writes (a PollLog::Only copy, a summary's text). `done` runs here once
    // the write has ended: saved, failed with the system's words, or cancelled. At a close, a
    // signal or a lost display, what is still under way or waiting gets 2 s once the settings
    // are saved and the port closed; a caller that must see its writes end keeps the window
    // open until their `done` has come.
    // A file already at `path` is replaced unless `taken` says otherwise.
    void QueueRecordWrite(const QString &path, RecordText text, RecordWriteDone done,
                          IfNameTaken taken = IfNameTaken::Replace);
    // Under way or waiting, and not yet done.
    std::size_t RecordWritesPending() const;

protected:
    // Tooltips, the port box's keys, "Clr" as a button; and the test menu.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    // The operator's close, in a run that keeps records, asks first about the tests not saved.
    void closeEvent(QCloseEvent *event) override;

private:
    // Setting up the form beyond what Designer holds.
    void ConnectHandlers();
    // Names and ties a screen reader speaks, and "Clr" as a button with a shortcut of its own.
    void NameForAssistiveTechnology();
    // Keeps every design text and every value the panel shows whole in its box under the
    // desktop's font and style.
    void FitTexts(); // in text_fitting.cpp

    // The port box: the paths it offers, and the settings file (settings_window.cpp, over
    // settings_io.h), read once at start-up, written once at exit.
    void OfferPortNames();
    void ShowAllPortNames();
    void LoadSettings();
    void SaveSettings();
    // The device path the port box stands for, as bytes, at most 255 of them: the settings
    // line as read while the box still shows it, else the box's text in UTF-8.
    std::string PortNameInBox() const;

    // What the panel shows and what the tooltips tell: the figures since "Talk" was last
    // ticked, and the frame the panel shows, which may be older than they are.
    TestRecord record_;
    std::optional<StatusFrame> shown_;
    // Grey readouts, hollow lamps and the lamps' marks, over the panel's one table of its
    // widgets; after record_ and shown_, which it reads, so that it goes first.
    std::unique_ptr<PanelLook> look_;

    // The test (record_menu.cpp, record_save.cpp). One starts at each tick of "Talk" and when
    // the operator asks for a new one: the record, and with it every mark, starts afresh; the
    // panel and the boxes stay as they are.
    void StartTest();
    void SetUpTestMenu();
    void CopyTestSummary();
    // Keeps the test that ends, when it polled at all, and starts the rows of the next.
    void ArchiveTest(Moment now);
    // One earlier test too many: the oldest, or in a run that keeps records the oldest that
    // needs no saving.
    void ForgetAnEarlierTest();
    void AddEarlierTestsMenu(QMenu &menu);
    void FillEarlierTestMenu(QMenu &entry, PollLog::TestId rows);
    const EarlierTest *FindEarlierTest(PollLog::TestId rows) const;
    // Asks for the name of the current test, or of an earlier one.
    void NameTest(std::optional<PollLog::TestId> earlier);
    // The file name a save offers for the test, the current one when null: its name and its
    // start.
    QString DefaultRecordName(const EarlierTest *test) const;
    void SetTestLength(std::optional<std::chrono::nanoseconds> length);
    // A poll found the test at its set length.
    void TestReachedItsLength();
    std::string testName_; // the current test's, as the operator gave it (UTF-8)
    std::optional<std::chrono::nanoseconds> testLength_; // for the run; none: until New test
    // Asks where, then writes the summary and the test's rows there; says why when it fails.
    // The current test's when `earlier` is empty.
    void SaveTestRecord(std::optional<PollLog::TestId> earlier);
    QString AskRecordPath(const QString &offered);
    QString AskRecordFolder(const QString &offered);
    QString OfferedFolder() const;
    // Queues the record of `test` (the current one when null) as it stands now under `path`;
    // once it is saved the test counts as saved as it stood. `after` is told how it ended.
    void QueueTestRecord(const EarlierTest *test, const QString &path, IfNameTaken taken,
                         RecordWriteDone after);
    void MarkSaved(PollLog::TestId rows, const SavedAs &saved);
    std::optional<SavedAs> currentSaved_; // of the current test
    bool savedOnce_ = false;              // the run has saved a record: it keeps records

    // The close (close_question.cpp): whether it may go ahead now, having asked when the run
    // keeps records and a test is unsaved. "Save All…" keeps the window open until every record
    // has ended, then closes it when all were saved.
    bool MayClose();
    void SaveAll();
    struct SaveAllRun;
    void SavedAll(const SaveAllRun &run);
    bool savingAll_ = false;
    std::vector<PollLog::TestId> savedAll_; // for the close that follows a Save All
    PollLog pollLog_;
    PollLog::TestId currentRows_ = 0;
    std::deque<EarlierTest> earlier_;
    QString recordFolder_;           // where a record was last saved in this run
    RecordWrites *writes_ = nullptr; // made at the first save

    // Tooltips, built when the operator hovers. The tooltip of a control, from the record;
    // empty for a control that has none.
    std::string TipFor(const QObject *control) const;
    // The tooltip as the tooltip shows it: a rail's with its trend drawn beside the text.
    QString ShownTip(const QObject *control, const std::string &tip) const;
    // The port box's tooltip: the path, and when the settings file cannot be written, that the
    // path will not be kept and why; and while another window of this program runs, that the
    // one closed last keeps its path.
    std::string PortBoxTip() const;
    // What the "Talk" tooltip tells about hang-ups and the device coming back.
    void TellReturn(TalkState &talk) const;
    std::optional<Moment> tickedAt_; // when "Talk" was last ticked, for its tooltip

    // The link's refusals and return. Why the port at SerialPortName refused to open, for the
    // "Talk" tooltip: the message box only says that it did.
    void DiagnoseRefusal();
    std::string refusal_;
    // While "Talk" is ticked and the device has hung up, each poll looks for it at its path and
    // opens it again when it is back; none of this runs while the port is open.
    void LookForTheDevice();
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
