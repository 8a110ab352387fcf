// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "rails.h"
#include "record.h"
#include "status_frame.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QTimer;
class QWidget;

// One place of the status panel: a lamp, its readout, or both. The window's one table of them
// is the order every list of the panel's widgets takes: the rails, the flags, "Clr" with the
// clip count, then the reference's two readouts.
struct PanelPart {
    enum class Kind { Rail, Flag, Clips, Reference };
    Kind kind;
    std::size_t index;  // into kRails or kFlags for a rail or a flag
    QLabel *lamp;       // null for the reference's readouts
    QLineEdit *readout; // null for a flag
};
inline constexpr std::size_t kPanelParts = kRails.size() + kFlags.size() + 3;
inline constexpr std::size_t kLamps = kRails.size() + kFlags.size() + 1;
inline constexpr std::size_t kReadouts = kRails.size() + 1 + 2;
using PanelParts = std::array<PanelPart, kPanelParts>;

// Old numbers look old. The panel keeps the last frame, but once no frame has come for a
// second, or the port has closed, its readouts draw in the disabled text colour, its lamps
// hollow, and the lamps' and readouts' descriptions tell the frame's age; the next frame undoes
// all three. Only a change between the two touches a widget, so a poll with frames flowing
// costs nothing. Over that, a lamp whose rail or flag went out in this test carries a mark.
//
// It reads the test's record and the frame the window shows, and whether "Talk" is ticked;
// the window tells it when a frame came, a lamp changed colour, the record changed or "Talk"
// was clicked.
class PanelLook : public QObject {
    Q_OBJECT

public:
    // `parts` rails first, flags next, "Clr" last among the lamps, as PanelPart says.
    PanelLook(const PanelParts &parts, const QAbstractButton *talk, const TestRecord &record,
              const std::optional<StatusFrame> &shown, QString clrDescription,
              QObject *parent = nullptr);

    const PanelParts &Parts() const { return parts_; }
    // The lamps in the order of the parts; a lamp's number below is its place here.
    const std::array<QLabel *, kLamps> &Lamps() const { return lamps_; }
    bool Stale() const { return stale_; }

    // A frame was shown at `at`: the panel's numbers are that old from now on.
    void Shown(Moment at) { shownAt_ = at; }
    // A lamp changed colour: its words follow while the panel is live.
    void Relit(std::size_t lamp);
    void MarkStale();
    void MarkLive();
    // Each poll: a hung-up port, or a frame shown more than a second ago, is stale; and a line
    // at fault is marked.
    void CheckStale(Moment now, bool hungUp);
    // "Talk" was clicked: the port closes first either way, so what the panel shows is from
    // before. Stale already, a tick is a new test and an untick leaves the frame's age to wait
    // for the operator.
    void TalkChanged();
    // After the record changed: the lamps whose mark came or went are drawn and described again.
    void UpdateMarks();
    // The box that carries the line's mark (the received length): a hang-up, a gap of over a
    // second between frames or no frame at all in this test put the lamps' red corner on it,
    // over its text, colours and size as they are, until a New test.
    void MarkTheLineOn(QWidget *box);
    bool LineMarked() const { return lineMarked_; }
    // After a New test or the test's end: the line's mark as the record has it at `now`. Each
    // poll's CheckStale puts it on as soon as the line is at fault.
    void UpdateLineMark(Moment now) { ShowLineMark(record_.LineFault(now)); }
    // The tip of a readout or lamp with the shown frame's age after its first line, while stale.
    std::string WithAge(const QObject *control, std::string tip) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void DescribeStale();
    // The age changes each second only while "Talk" is ticked; unticked, the panel waits for the
    // operator and its descriptions say so once.
    void KeepAgeCurrent();
    // What a lamp says while live, from the shown frame and the record; empty for a readout.
    QString LiveDescription(const QWidget *w) const;
    // Sets a widget's description from its live one and, while stale, the frame's age.
    void Describe(QWidget *w);
    bool IsInReset(std::size_t lamp) const;
    bool Marked(std::size_t lamp) const;
    // Over a lamp's own fill, what its colour alone does not say: a dark centre while stale, a
    // red corner once its rail or flag went out in this test.
    void PaintLampLook(std::size_t lamp);
    void ShowLineMark(bool marked);

    const PanelParts parts_;
    const std::array<QLabel *, kLamps> lamps_;
    // Every readout and lamp, which tell the frame's age while stale.
    const std::array<QWidget *, kReadouts + kLamps> aged_;
    const QAbstractButton *talk_;
    const TestRecord &record_;
    const std::optional<StatusFrame> &shown_;
    const QString clrDescription_;

    bool stale_ = false;
    std::optional<Moment> shownAt_;
    QTimer *staleAge_ = nullptr; // keeps the descriptions' age current while stale and ticked
    std::array<bool, kLamps> marks_{};
    QWidget *lineBox_ = nullptr;
    QWidget *lineMark_ = nullptr; // drawn over the box's corner while shown
    bool lineMarked_ = false;
    std::uint64_t describedDisagreements_ = 0; // "In Reset"'s, as its description tells them
};
