// SPDX-License-Identifier: Apache-2.0
#include "port_names.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

// The port box's completions over a small /dev in a temporary folder: regular files stand in
// for the device nodes, and the links are relative, as udev makes them.
class TestPortNames : public QObject {
    Q_OBJECT

private slots:
    void linksFirstAndOnlyWhileTheyLead_data();
    void linksFirstAndOnlyWhileTheyLead();
    void kernelNamesSortByTheirNumbers_data();
    void kernelNamesSortByTheirNumbers();
};

// Each row expects the links first, in path order (by-id before by-path, usb-1a86 before
// usb-FTDI), then the kernel names. A link is kept only while it leads to a node present under
// dev/, so the Prolific link and the third by-path link, both to the absent ttyUSB2, drop out.
void TestPortNames::linksFirstAndOnlyWhileTheyLead_data() {
    QTest::addColumn<QStringList>("ports");       // device nodes present under dev/
    // Each entry is split at its single space, so neither the path nor the target may contain one.
    QTest::addColumn<QStringList>("links");       // "path target" pairs
    QTest::addColumn<QStringList>("kernelPorts"); // as Qt Serial Port reports them
    QTest::addColumn<QStringList>("expected");

    const QString ftdi = "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const QString ch340 = "dev/serial/by-id/usb-1a86_USB_Serial-if00-port0";
    const QString socket1 = "dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0";
    const QString socket2 = "dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
    QTest::newRow("two adapters, one unplugged")
        << QStringList{"ttyS0", "ttyUSB0", "ttyUSB1"}
        << QStringList{ftdi + " ../../ttyUSB1",
                       "dev/serial/by-id/usb-Prolific_USB-Serial_Controller-if00-port0 "
                       "../../ttyUSB2",
                       ch340 + " ../../ttyUSB0",
                       socket2 + " ../../ttyUSB1",
                       socket1 + " ../../ttyUSB0",
                       "dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0 ../../ttyUSB2"}
        << QStringList{"dev/ttyUSB1", "dev/ttyS0", "dev/ttyUSB0"}
        << QStringList{ch340, ftdi, socket1, socket2, "dev/ttyS0", "dev/ttyUSB0", "dev/ttyUSB1"};
    // An empty links list makes the test remove dev/serial altogether, so this row covers a
    // missing folder, not an empty one.
    QTest::newRow("no adapter, so no dev/serial")
        << QStringList{"ttyS0", "ttyS1"} << QStringList{} << QStringList{"dev/ttyS1", "dev/ttyS0"}
        << QStringList{"dev/ttyS0", "dev/ttyS1"};
    // Both links lead to ttyUSB0, which is not among the nodes, so only the kernel name is left.
    QTest::newRow("every link left behind")
        << QStringList{"ttyS0"} << QStringList{ftdi + " ../../ttyUSB0", socket1 + " ../../ttyUSB0"}
        << QStringList{"dev/ttyS0"} << QStringList{"dev/ttyS0"};
    // usb-a reaches ttyACM0 through p and is kept along with p. usb-b and q end at the absent
    // ttyACM1 and are both dropped.
    QTest::newRow("links through links")
        << QStringList{"ttyACM0"}
        << QStringList{"dev/serial/by-id/usb-a ../by-path/p", "dev/serial/by-id/usb-b ../by-path/q",
                       "dev/serial/by-path/p ../../ttyACM0", "dev/serial/by-path/q ../../ttyACM1"}
        << QStringList{"dev/ttyACM0"}
        << QStringList{"dev/serial/by-id/usb-a", "dev/serial/by-path/p", "dev/ttyACM0"};
}

void TestPortNames::linksFirstAndOnlyWhileTheyLead() {
    QFETCH(QStringList, ports);
    QFETCH(QStringList, links);
    QFETCH(QStringList, kernelPorts);
    QFETCH(QStringList, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir dir(root.path());
    QVERIFY(dir.mkpath("dev/serial/by-id") && dir.mkpath("dev/serial/by-path"));
    // Both folders were just made, so an empty links list must take the whole dev/serial tree away
    // for the "no adapter" row.
    if (links.isEmpty())
        QVERIFY(QDir(dir.filePath("dev/serial")).removeRecursively());
    for (const QString &port : ports) {
        // Opening for writing creates an empty regular file that stands in for the device node.
        // The QFile closes it when the loop body ends.
        QFile node(dir.filePath("dev/" + port));
        QVERIFY(node.open(QIODevice::WriteOnly));
    }
    for (const QString &link : links) {
        const QStringList pathAndTarget = link.split(' ');
        // QFile::link takes the target first. A relative target resolves from the link's own
        // folder, so "../../ttyUSB1" from dev/serial/by-id reaches dev/ttyUSB1.
        QVERIFY(QFile::link(pathAndTarget[1], dir.filePath(pathAndTarget[0])));
    }
    // Takes the list by value and prefixes the temporary root, so the input and the expected names
    // are both absolute paths under it.
    const auto underRoot = [&](QStringList paths) {
        for (QString &p : paths)
            p = dir.filePath(p);
        return paths;
    };

    QCOMPARE(PortNamesUnder(root.path(), underRoot(kernelPorts)), underRoot(expected));
}

void TestPortNames::kernelNamesSortByTheirNumbers_data() {
    QTest::addColumn<QStringList>("kernelPorts"); // as Qt Serial Port reports them
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("the board's serial ports")
        << QStringList{"/dev/ttyS10", "/dev/ttyS2", "/dev/ttyS1", "/dev/ttyS31", "/dev/ttyS0"}
        << QStringList{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyS31"};
    QTest::newRow("a hub of adapters, by kind then number")
        << QStringList{"/dev/ttyUSB10", "/dev/ttyUSB9", "/dev/ttyS4",
                       "/dev/ttyACM11", "/dev/ttyACM2", "/dev/ttyUSB1"}
        << QStringList{"/dev/ttyACM2", "/dev/ttyACM11", "/dev/ttyS4",
                       "/dev/ttyUSB1", "/dev/ttyUSB9",  "/dev/ttyUSB10"};
    // Digits inside a name count as numbers too: ttyMAX2a and ttyMAX2b come before ttyMAX10a, and
    // pts/9 before pts/10.
    QTest::newRow("a number before the end")
        << QStringList{"/dev/ttyMAX10a", "/dev/ttyMAX2b", "/dev/ttyMAX2a", "/dev/pts/10",
                       "/dev/pts/9"}
        << QStringList{"/dev/pts/9", "/dev/pts/10", "/dev/ttyMAX2a", "/dev/ttyMAX2b",
                       "/dev/ttyMAX10a"};
    // A bare ttyS comes first, ttyS01 sorts before ttyS1 although both carry the number one, and
    // ttyS1 comes before ttyS1x.
    QTest::newRow("a name that is only a prefix of another")
        << QStringList{"/dev/ttyS1x", "/dev/ttyS", "/dev/ttyS1", "/dev/ttyS01"}
        << QStringList{"/dev/ttyS", "/dev/ttyS01", "/dev/ttyS1", "/dev/ttyS1x"};
}

// Kernel names are offered as Qt Serial Port reports them, ordered as a bench engineer counts
// ports: ttyS2 before ttyS10.
void TestPortNames::kernelNamesSortByTheirNumbers() {
    QFETCH(QStringList, kernelPorts);
    QFETCH(QStringList, expected);
    QTemporaryDir root; // no dev/serial: no adapter links
    QVERIFY(root.isValid());
    QCOMPARE(PortNamesUnder(root.path(), kernelPorts), expected);
    // Giving the same names reversed and expecting the same list shows the order comes from the
    // names, not from the order Qt reported them in.
    std::reverse(kernelPorts.begin(), kernelPorts.end());
    QCOMPARE(PortNamesUnder(root.path(), kernelPorts), expected);
}

// Runs the tests under a core application, with no GUI.
QTEST_GUILESS_MAIN(TestPortNames)
#include "tst_port_names.moc"
