// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QStringList>

// The device paths the port box offers, best kept first. A link under /dev/serial/by-id names
// the adapter by maker and serial number and follows it to whatever kernel name it gets; one
// under /dev/serial/by-path names the USB socket; a kernel name such as /dev/ttyUSB0 goes to
// whichever adapter was plugged in first. Each group is sorted, the kernel names by their port
// numbers (/dev/ttyS2 before /dev/ttyS10).
//
// The links are looked for under ROOT (the machine's "/"), and a link is offered only while it
// still leads to something present: a port that has gone would only be refused on "Talk".
// kernelPorts are the machine's serial ports by their kernel names, offered as they are.
QStringList PortNamesUnder(const QString &root, QStringList kernelPorts);

// This machine's: the links under / and the serial ports Qt Serial Port finds.
QStringList PortNames();
