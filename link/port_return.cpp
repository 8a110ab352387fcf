#include "port_return.h"

#include <sys/sysmacros.h>

void PortReturn::Opened(const SerialPort &port) {
    path_ = SerialPort::DevicePath(port.DeviceBytes());
    kind_ = KindOfPath(path_.toStdString());
    expected_.reset();
    if (const auto node = SerialPort::NodeAt(path_))
        expected_ = PortIdentityUnder(root_, ::major(node->device), ::minor(node->device));
    adapter_ = expected_ ? AdapterText(*expected_) : std::string();
    backOff_ = {};
    back_ = false;
    refusal_.clear();
    another_.clear();
}

PortReturn::Outcome PortReturn::Look(SerialPort &port, Clock::time_point now) {
    const std::optional<DeviceNode> node = SerialPort::NodeAt(path_);
    back_ = node.has_value();
    if (!backOff_.Look(node, now)) {
        if (!back_) {
            refusal_.clear();
            another_.clear();
        }
        return Outcome::Away;
    }
    if (kind_ == PathKind::AnyDevice && expected_) {
        const auto present = PortIdentityUnder(root_, ::major(node->device), ::minor(node->device));
        if (!MayReopen(kind_, expected_, present)) {
            another_ = present ? AdapterText(*present) : "a device with no adapter identity";
            refusal_.clear();
            backOff_.Failed(now);
            return Outcome::Refused;
        }
    }
    another_.clear();
    refusal_ = port.Reopen();
    if (!refusal_.empty()) {
        backOff_.Failed(now);
        return Outcome::Refused;
    }
    backOff_ = {};
    back_ = false;
    return Outcome::Reopened;
}
