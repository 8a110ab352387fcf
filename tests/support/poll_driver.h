// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>

class PtyPair;
class TFrmMain;

// Types `path` into the port box and ticks "Talk", as the operator does. A refused port's
// message box is the test's to close (DialogCloser).
void TickTalk(TFrmMain *window, const QString &path);

// Ticks "Talk" on the board's line and stops the window's timer: from then on each poll is the
// test's own (PollAnswering), never one of the timer's racing it. Fails the test when the port
// does not open.
void TalkPollByPoll(TFrmMain *window, const PtyPair &board);

// One poll the test drives: the board answers `bytes` (nothing when empty), the window polls,
// and the command frame it sent is dropped.
void PollAnswering(TFrmMain *window, PtyPair &board, const QByteArray &bytes);
