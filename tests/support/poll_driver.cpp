// SPDX-License-Identifier: Apache-2.0
#include "poll_driver.h"

#include "pty_pair.h"
#include "u_main.h"

#include <QtTest>

void TickTalk(TFrmMain *window, const QString &path) {
    window->TbxSerialPortName->setText(path);
    window->CbxTalk->setChecked(true);
}

void TalkPollByPoll(TFrmMain *window, const PtyPair &board) {
    TickTalk(window, board.path());
    // QVERIFY returns from this function when it fails, so the timer is then left running.
    QVERIFY(window->Serial->Active());
    window->Timer->stop();
}

void PollAnswering(TFrmMain *window, PtyPair &board, const QByteArray &bytes) {
    if (!bytes.isEmpty())
        board.Write(bytes);
    // Calls the timer's handler directly to run exactly one poll; Drain then throws away the frame
    // it wrote.
    window->TimerTimer();
    board.Drain();
}
