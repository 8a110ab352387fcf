// SPDX-License-Identifier: Apache-2.0
#include "port_names.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

namespace {
bool IsDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Kernel names count their ports: /dev/ttyS2 is the third port and comes before /dev/ttyS10.
// Runs of digits are compared as numbers, everything else as text.
bool ByNumber(const QString &a, const QString &b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (!IsDigit(a[i]) || !IsDigit(b[j])) {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
            continue;
        }
        const auto number = [](const QString &s, qsizetype &at) {
            while (at + 1 < s.size() && s[at] == QLatin1Char('0') && IsDigit(s[at + 1]))
                ++at;
            const qsizetype start = at;
            while (at < s.size() && IsDigit(s[at]))
                ++at;
            return QStringView(s).mid(start, at - start);
        };
        const QStringView x = number(a, i);
        const QStringView y = number(b, j);
        if (x.size() != y.size())
            return x.size() < y.size();
        if (x != y)
            return x < y;
    }
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b; // only leading zeros told them apart
}

QStringList PresentLinks(const QString &root, const QString &folder) {
    const QDir dir(QDir(root).filePath(folder));
    QStringList names;
    // QDir::System lists a link whose target has gone too, so that it can be judged here.
    for (const QString &entry :
         dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = dir.filePath(entry);
        // QFileInfo follows the link, through any further links, to what it finally names.
        const QFileInfo target(path);
        if (target.exists() && !target.isDir())
            names << path;
    }
    names.sort();
    return names;
}
} // namespace

QStringList PortNamesUnder(const QString &root, QStringList kernelPorts) {
    QStringList names = PresentLinks(root, QStringLiteral("dev/serial/by-id"));
    names << PresentLinks(root, QStringLiteral("dev/serial/by-path"));
    std::sort(kernelPorts.begin(), kernelPorts.end(), ByNumber);
    names << kernelPorts;
    return names;
}

QStringList PortNames() {
    QStringList kernelPorts;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        kernelPorts << info.systemLocation();
    return PortNamesUnder(QStringLiteral("/"), kernelPorts);
}
