// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Which adapter a serial device is, as the kernel describes it under /sys: a USB adapter's
// vendor and product numbers, its serial number, and which of its ports this is (a two-port
// adapter gives both ports one serial number). A pseudo-terminal or an on-board UART has none.
//
// The kernel writes these before the device node appears, and they are there with or without
// udev running; udev's own database under /run/udev is written only after its rules have run,
// so in the moment a node is back but not yet given its group it may not be there yet.
struct PortIdentity {
    std::string vendorId, productId; // four hex digits each, as the adapter reports them
    std::string serial;              // empty for adapters that have none (many CH340s)
    std::string interfaceNumber;     // "00", "01": the port of a multi-port adapter
    // The driver's number for the port within its interface ("0", "1"): some adapters put all
    // their ports on one interface. Empty where the driver gives none.
    std::string portNumber;
    std::string usbPath;        // the USB socket, as the kernel names it ("1-1.2")
    std::string maker, product; // for people only; not compared
};

// The same adapter: vendor, product, serial number and port. An adapter without a serial
// number cannot be told from another of its make, so it is the same only in the same socket.
bool SameAdapter(const PortIdentity &a, const PortIdentity &b);
// The same port of whatever adapter is in the same USB socket.
bool SameSocket(const PortIdentity &a, const PortIdentity &b);

// "serial A50285BI (FTDI FT232R USB UART, 0403:6001, USB socket 1-1)", with the interface and
// port when they are not the first. Its bytes are made readable as PathText makes a path's
// (a TAB in the serial number is "\x09").
std::string AdapterText(const PortIdentity &identity);

// The identity of the character device MAJOR:MINOR, read from the tree under ROOT (the
// machine's "/"); empty when the kernel knows no adapter behind it.
std::optional<PortIdentity> PortIdentityUnder(const std::string &root, unsigned major,
                                              unsigned minor);

// Where an adapter is now, when it came back under another kernel name: its node
// ("/dev/ttyUSB1") and a /dev/serial/by-id link that leads to it, if one does. One look over
// the kernel's list of terminals under ROOT; empty when the adapter is not there.
struct AdapterPlace {
    std::string node;
    std::string byId;
};
std::optional<AdapterPlace> FindAdapterUnder(const std::string &root, const PortIdentity &wanted);

// What "the same port" means for a path. A /dev/serial/by-id link names the adapter and a
// /dev/serial/by-path link the USB socket; udev may point either at another device than the
// one it named at the tick (two adapters of one make without serial numbers share one by-id
// name, and it moves to the one left when the other goes). Any other name (/dev/ttyUSB0) goes
// to whichever device the kernel gives it: after a replug that may be the other bench's
// adapter, so it must be the same adapter too.
enum class PathKind { ThisAdapter, ThisSocket, AnyDevice };
PathKind KindOfPath(std::string_view devicePath);

// Whether the device now at a path may be opened again without the operator: `expected` is
// the identity noted when "Talk" opened it, `present` the identity of the device there now.
bool MayReopen(PathKind kind, const std::optional<PortIdentity> &expected,
               const std::optional<PortIdentity> &present);
