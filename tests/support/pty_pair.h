// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <memory>

// A pseudo-terminal pair: the program under test opens the slave by its path, the test plays
// the board at the master.
class PtyPair {
public:
    // How long a read waits for bytes that must come: only a program that stopped sending
    // takes that long, however loaded the machine.
    static constexpr int kPatienceMs = 20000;

    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return master_ >= 0 && !link_.isEmpty(); }
    QString path() const { return path_; }
    // A link to the slave in a folder of this pair's own, as vrk-sim makes one. It goes with
    // the pair, so a window still polling it afterwards finds nothing there, never the line of
    // whichever program the kernel gives the freed pseudo-terminal number to next: the path to
    // give a window whose board goes away while "Talk" stays ticked.
    QString link() const { return link_; }
    int slaveFd() const { return slave_; }

    // Another pair on the number PATH had, once nothing holds that number any more: the kernel
    // gives the lowest free number to whoever asks next, as it would give it to another test's
    // board. Empty when another program was given it first.
    static std::unique_ptr<PtyPair> OnNumberOf(const QString &path);

    void Write(const QByteArray &bytes);
    // Reads until `count` bytes arrived or `ms` passed: give a short `ms` only where nothing
    // must come.
    QByteArray Read(qsizetype count, int ms = kPatienceMs);
    // Throws away whatever the program sent so far.
    void Drain() { Read(1 << 20, 20); }

    void CloseSlave();
    void CloseMaster();

private:
    int master_ = -1;
    int slave_ = -1;
    QString path_;
    QByteArray folder_;
    QString link_;
};

inline QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray b;
    for (int v : values)
        b.append(static_cast<char>(v));
    return b;
}
