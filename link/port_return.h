#pragma once

#include "port_identity.h"
#include "reopen_policy.h"
#include "serial_port.h"

#include <QByteArray>

#include <chrono>
#include <optional>
#include <string>

// Brings a port that hung up under "Talk" back without the operator: the adapter re-enumerated
// when the mains were switched, a hub reset, the PC woke from suspend. While the port is away
// each poll looks at its path with one stat; once a device is there again it is opened the way
// ticking opened it, never with a dialog, and never when a kernel name has gone to another
// adapter. Nothing here runs while the port is open.
class PortReturn {
public:
    using Clock = std::chrono::steady_clock;

    // ROOT is the machine's "/", under which the adapters' identities are read.
    explicit PortReturn(std::string root = "/") : root_(std::move(root)) {}

    // "Talk" has just opened the port: note what "the same port" is.
    void Opened(const SerialPort &port);
    enum class Outcome { Away, Refused, Reopened };
    // One poll while the port has hung up: Refused when it tried to open it and could not.
    Outcome Look(SerialPort &port, Clock::time_point now);

    // Which adapter "Talk" opened, in words; empty when the system names none.
    const std::string &Adapter() const { return adapter_; }
    // What the last look found while away.
    bool Back() const { return back_; }
    const std::string &Refusal() const { return refusal_; }
    const std::string &Another() const { return another_; }
    std::optional<Clock::time_point> NextTry() const { return backOff_.NextTry(); }

private:
    std::string root_;
    QByteArray path_;
    PathKind kind_ = PathKind::AnyDevice;
    std::optional<PortIdentity> expected_;
    std::string adapter_;
    ReopenBackOff backOff_;
    bool back_ = false;
    std::string refusal_;
    std::string another_;
};
