// SPDX-License-Identifier: Apache-2.0
#include "port_identity.h"

#include "device_names.h"
#include "path_text.h"

#include <sys/stat.h>

namespace {
// A sysfs attribute is a line of a few dozen bytes.
constexpr std::size_t kAttributeBytes = 256;

// The first line of a sysfs attribute, empty when there is none. Read as any file whose
// folder is given from outside: never blocking, never through a link, never much of it.
std::string Attribute(const std::string &dir, const char *name) {
    std::string line = ReadSmallFile(dir + "/" + name, kAttributeBytes).value_or(std::string());
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool HasAttribute(const std::string &dir, const char *name) {
    struct stat st {};
    return ::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Parent(const std::string &dir) {
    const auto slash = dir.rfind('/');
    return slash == std::string::npos ? std::string() : dir.substr(0, slash);
}

std::string LastPart(const std::string &dir) {
    return dir.substr(dir.rfind('/') + 1);
}

// The identity of the device whose place in the device tree is DIR: the USB device is the
// nearest folder above it with vendor and product numbers.
std::optional<PortIdentity> IdentityAt(const std::string &sys, std::string dir) {
    std::string interfaceDir, portNumber;
    while (dir.size() > sys.size() && dir.compare(0, sys.size() + 1, sys + "/") == 0) {
        if (HasAttribute(dir, "idVendor") && HasAttribute(dir, "idProduct")) {
            PortIdentity id;
            id.vendorId = Attribute(dir, "idVendor");
            id.productId = Attribute(dir, "idProduct");
            id.serial = Attribute(dir, "serial");
            id.maker = Attribute(dir, "manufacturer");
            id.product = Attribute(dir, "product");
            id.usbPath = LastPart(dir);
            if (!interfaceDir.empty())
                id.interfaceNumber = Attribute(interfaceDir, "bInterfaceNumber");
            id.portNumber = portNumber;
            return id;
        }
        if (interfaceDir.empty() && HasAttribute(dir, "bInterfaceNumber"))
            interfaceDir = dir;
        // The driver numbers the port in the tty's own folders, below the interface.
        if (interfaceDir.empty() && portNumber.empty())
            portNumber = Attribute(dir, "port_number");
        dir = Parent(dir);
    }
    return std::nullopt;
}

// The /dev/serial/by-id link under ROOT that leads to NODE (resolved), if there is one.
std::string ByIdLinkTo(const std::string &root, const std::string &node) {
    if (node.empty())
        return {};
    const std::string folder = root + "/dev/serial/by-id";
    const std::string name = FirstEntryIn(
        folder, [&](const std::string &n) { return RealPath(folder + "/" + n) == node; });
    return name.empty() ? std::string() : "/dev/serial/by-id/" + name;
}
} // namespace

bool SameAdapter(const PortIdentity &a, const PortIdentity &b) {
    if (a.vendorId != b.vendorId || a.productId != b.productId || a.serial != b.serial ||
        a.interfaceNumber != b.interfaceNumber || a.portNumber != b.portNumber)
        return false;
    return !a.serial.empty() || a.usbPath == b.usbPath;
}

bool SameSocket(const PortIdentity &a, const PortIdentity &b) {
    return a.usbPath == b.usbPath && a.interfaceNumber == b.interfaceNumber &&
           a.portNumber == b.portNumber;
}

// Every part but the words between them is read from /sys, where a made-up or faulty adapter
// may put a TAB (a column of its own in a pasted summary) or a terminal's escape sequence: the
// whole text is escaped as a path is, once, so that every place it goes gets it escaped.
std::string AdapterText(const PortIdentity &id) {
    std::string text = id.serial.empty() ? "no serial number" : "serial " + id.serial;
    text += " (";
    const std::string name = id.maker.empty()     ? id.product
                             : id.product.empty() ? id.maker
                                                  : id.maker + " " + id.product;
    if (!name.empty())
        text += name + ", ";
    text += id.vendorId + ":" + id.productId;
    if (!id.interfaceNumber.empty() && id.interfaceNumber != "00")
        text += ", interface " + id.interfaceNumber;
    if (!id.portNumber.empty() && id.portNumber != "0")
        text += ", port " + id.portNumber;
    return PathText(text + ", USB socket " + id.usbPath + ")");
}

std::optional<PortIdentity> PortIdentityUnder(const std::string &root, unsigned major,
                                              unsigned minor) {
    const std::string sys = RealPath(root + "/sys");
    if (sys.empty())
        return std::nullopt;
    // The kernel links every character device it knows to its place in the device tree.
    return IdentityAt(
        sys, RealPath(sys + "/dev/char/" + std::to_string(major) + ":" + std::to_string(minor)));
}

std::optional<AdapterPlace> FindAdapterUnder(const std::string &root, const PortIdentity &wanted) {
    const std::string sys = RealPath(root + "/sys");
    if (sys.empty())
        return std::nullopt;
    const std::string folder = sys + "/class/tty";
    const std::string name = FirstEntryIn(folder, [&](const std::string &n) {
        const std::string at = RealPath(folder + "/" + n);
        // The consoles and the pseudo-terminal master are no adapter's.
        if (at.empty() || at.rfind(sys + "/devices/virtual/", 0) == 0)
            return false;
        const auto id = IdentityAt(sys, at);
        return id && SameAdapter(wanted, *id);
    });
    if (name.empty())
        return std::nullopt;
    return AdapterPlace{"/dev/" + name, ByIdLinkTo(root, RealPath(root + "/dev/" + name))};
}

PathKind KindOfPath(std::string_view path) {
    if (path.rfind("/dev/serial/by-id/", 0) == 0)
        return PathKind::ThisAdapter;
    if (path.rfind("/dev/serial/by-path/", 0) == 0)
        return PathKind::ThisSocket;
    return PathKind::AnyDevice;
}

bool MayReopen(PathKind kind, const std::optional<PortIdentity> &expected,
               const std::optional<PortIdentity> &present) {
    // Nothing was noted at the tick (a pseudo-terminal, an on-board UART): nothing to hold it to.
    if (!expected)
        return true;
    if (!present)
        return false;
    return kind == PathKind::ThisSocket ? SameSocket(*expected, *present)
                                        : SameAdapter(*expected, *present);
}
