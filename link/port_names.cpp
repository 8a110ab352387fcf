#include "port_names.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

namespace {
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
    kernelPorts.sort();
    names << kernelPorts;
    return names;
}

QStringList PortNames() {
    QStringList kernelPorts;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        kernelPorts << info.systemLocation();
    return PortNamesUnder(QStringLiteral("/"), kernelPorts);
}
