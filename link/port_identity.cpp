#include "port_identity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>

namespace {
// The first line of a sysfs attribute, empty when there is none.
std::string Attribute(const std::string &dir, const char *name) {
    std::ifstream in(dir + "/" + name);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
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

std::string Resolved(const std::string &path) {
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return {};
    std::string resolved(real);
    std::free(real);
    return resolved;
}
} // namespace

bool SameAdapter(const PortIdentity &a, const PortIdentity &b) {
    if (a.vendorId != b.vendorId || a.productId != b.productId || a.serial != b.serial ||
        a.interfaceNumber != b.interfaceNumber)
        return false;
    return !a.serial.empty() || a.usbPath == b.usbPath;
}

std::string AdapterText(const PortIdentity &id) {
    std::string text =
        id.serial.empty() ? "no serial number, USB socket " + id.usbPath : "serial " + id.serial;
    text += " (";
    const std::string name = id.maker.empty()     ? id.product
                             : id.product.empty() ? id.maker
                                                  : id.maker + " " + id.product;
    if (!name.empty())
        text += name + ", ";
    text += id.vendorId + ":" + id.productId;
    if (!id.interfaceNumber.empty() && id.interfaceNumber != "00")
        text += ", port " + id.interfaceNumber;
    return text + ")";
}

std::optional<PortIdentity> PortIdentityUnder(const std::string &root, unsigned major,
                                              unsigned minor) {
    const std::string sys = Resolved(root + "/sys");
    if (sys.empty())
        return std::nullopt;
    // The kernel links every character device it knows to its place in the device tree; the
    // USB device is the nearest folder above it with vendor and product numbers.
    std::string dir =
        Resolved(sys + "/dev/char/" + std::to_string(major) + ":" + std::to_string(minor));
    std::string interfaceDir;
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
            return id;
        }
        if (interfaceDir.empty() && HasAttribute(dir, "bInterfaceNumber"))
            interfaceDir = dir;
        dir = Parent(dir);
    }
    return std::nullopt;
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
    if (kind != PathKind::AnyDevice || !expected)
        return true;
    return present && SameAdapter(*expected, *present);
}
