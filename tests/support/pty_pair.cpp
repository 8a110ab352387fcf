// SPDX-License-Identifier: Apache-2.0
#include "pty_pair.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

PtyPair::PtyPair() {
    int slave = -1;
    char name[256] = {};
    // On failure master_ is -1 again, so ok() is false and the destructor closes nothing.
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
        master_ = -1;
        return;
    }
    // Raw mode on the master keeps the board's bytes from line editing and translation.
    termios tio{};
    ::tcgetattr(master_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master_, TCSANOW, &tio);
    // Holding the slave open keeps the pair alive between the program's opens.
    slave_ = slave;
    path_ = QString::fromLocal8Bit(name);
    // mkdtemp fills in the XXXXXX of `folder` in place.
    QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/pty-pair-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
        return;
    folder_ = folder;
    const QByteArray link = folder_ + "/vrk0";
    // If the link cannot be made, link_ stays empty and ok() is false; the folder is still
    // removed.
    if (::symlink(name, link.constData()) == 0)
        link_ = QFile::decodeName(link);
}

PtyPair::~PtyPair() {
    CloseMaster();
    if (slave_ >= 0)
        ::close(slave_);
    // The link goes first, since rmdir only removes an empty folder.
    if (!link_.isEmpty())
        ::unlink(QFile::encodeName(link_).constData());
    if (!folder_.isEmpty())
        ::rmdir(folder_.constData());
}

std::unique_ptr<PtyPair> PtyPair::OnNumberOf(const QString &path) {
    // The pairs given lower numbers on the way are let go once it is found.
    std::vector<std::unique_ptr<PtyPair>> lower;
    // Each new pair takes the lowest free number, so holding the ones that miss moves the next try
    // up by one, for at most 64 tries.
    for (int i = 0; i < 64; ++i) {
        auto pair = std::make_unique<PtyPair>();
        if (!pair->ok())
            break;
        if (pair->path() == path)
            return pair;
        lower.push_back(std::move(pair));
    }
    // Reached when a pair cannot be made or none of the 64 got that path; the held pairs close
    // here.
    return nullptr;
}

void PtyPair::Write(const QByteArray &bytes) {
    qsizetype done = 0;
    // write may take only part of the bytes, so it is called again for the rest; tcdrain then
    // waits until all are sent.
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(master_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
    ::tcdrain(master_);
}

QByteArray PtyPair::Read(qsizetype count, int ms) {
    QByteArray got;
    QElapsedTimer t;
    t.start();
    // Can return more than `count`, as one read takes up to 512 bytes; with count 13 and 100 bytes
    // waiting, all 100 come back.
    while (got.size() < count && t.elapsed() < ms) {
        // The program under test polls from its event loop, which must go on meanwhile.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{master_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 5);
        // A failing poll or read ends the wait with whatever had arrived.
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, n);
    }
    return got;
}

// Leaves slave_ at -1, so a second call or the destructor closes nothing twice.
void PtyPair::CloseSlave() {
    if (slave_ >= 0)
        ::close(slave_);
    slave_ = -1;
}

void PtyPair::CloseMaster() {
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}
