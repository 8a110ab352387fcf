// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>

#include <initializer_list>

// A pseudo-terminal pair: the program under test opens the slave by its path, the test plays
// the board at the master.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return master_ >= 0; }
    QString path() const { return path_; }
    int slaveFd() const { return slave_; }

    void Write(const QByteArray &bytes);
    // Reads until `count` bytes arrived or `ms` passed.
    QByteArray Read(qsizetype count, int ms = 2000);
    // Throws away whatever the program sent so far.
    void Drain() { Read(1 << 20, 20); }

    void CloseSlave();
    void CloseMaster();

private:
    int master_ = -1;
    int slave_ = -1;
    QString path_;
};

inline QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray b;
    for (int v : values)
        b.append(static_cast<char>(v));
    return b;
}
