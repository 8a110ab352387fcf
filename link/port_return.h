// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "port_identity.h"
#include "reopen_policy.h"
#include "serial_port.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

// What one look at a path found: the character device there, the path with every link
// followed, which is what gets opened, so that the open need not go through the path again,
// and the links on the way.
struct PathLook {
    std::optional<DeviceNode> node;
    QByteArray resolved;
    LinkChain links;
};
// The look the poll makes: one stat, one realpath and an lstat of each link, never an open.
PathLook LookAtPath(const QByteArray &path);
// The links followed from PATH to the name at their end, by lstat and readlink only; as many
// as the kernel itself follows.
LinkChain LinksOnTheWay(const QByteArray &path);
// Whether a look at the path is made on the poll itself. Nodes and links under /dev live in
// memory and only root makes them; any other folder may be a network or FUSE file system whose
// lookups can stall for seconds, and /dev/shm and /dev/mqueue are any user's.
bool LookedAtOnThePoll(std::string_view path);

// Brings a port that hung up under "Talk" back without the operator: the adapter re-enumerated
// when the mains were switched, a hub reset, the PC woke from suspend. While the port is away
// each poll looks at its path; once a device is there again it is opened the way ticking
// opened it, never with a dialog, and never when the path now leads to another adapter than
// the one it led to at the tick, nor a pseudo-terminal whose name may have gone to another
// program (see PseudoTerminal). Nothing here runs while the port is open.
//
// A path outside /dev is looked at on a thread of its own, one look at a time: a poll that
// finds the last look still going learns nothing and goes on at once.
class PortReturn {
public:
    using Clock = std::chrono::steady_clock;
    using Looker = std::function<PathLook(const QByteArray &path)>;

    // ROOT is the machine's "/", under which the adapters' identities are read; LOOK looks at
    // the path (tests give one that stalls).
    explicit PortReturn(std::string root = "/", Looker look = LookAtPath)
        : root_(std::move(root)), look_(std::move(look)) {}

    // "Talk" has just opened the port: note what "the same port" is.
    void Opened(const SerialPort &port);
    // "Talk" was ticked and the port did not open: no adapter is known until a tick opens one,
    // so the summary does not name the one an earlier tick opened beside the refused path.
    void Forget();
    enum class Outcome { Away, Refused, Reopened };
    // One poll while the port has hung up: Refused when it tried to open it and could not.
    Outcome Look(SerialPort &port, Clock::time_point now);

    // Which adapter "Talk" opened, in words; empty when the system names none.
    const std::string &Adapter() const { return adapter_; }
    // What the last look found while away.
    bool Back() const { return back_; }
    const std::string &Refusal() const { return refusal_; }
    const std::string &Another() const { return another_; }
    // The port is a pseudo-terminal and the path leads to it through no link made anew since
    // it was opened: whatever is at the path now is not opened without the operator's tick.
    bool NotByItself() const { return notByItself_; }
    std::optional<Clock::time_point> NextTry() const { return backOff_.NextTry(); }
    // While the path does not lead to the adapter "Talk" opened: where that adapter is now, if
    // it is back under another name. Looked for when asked, never on a poll.
    std::optional<AdapterPlace> Elsewhere() const;
    // Since when a look at the path has not answered; empty when none is going.
    std::optional<Clock::time_point> LookingSince() const { return lookingSince_; }

private:
    // What the look at the path found, or empty while a look is still going.
    std::optional<PathLook> LookNow();

    std::string root_;
    Looker look_;
    std::future<PathLook> pending_;
    std::optional<Clock::time_point> lookingSince_;
    QByteArray path_;
    PathKind kind_ = PathKind::AnyDevice;
    std::optional<PortIdentity> expected_;
    std::string adapter_;
    bool pseudoTerminal_ = false;
    LinkChain links_; // the links on the way when it was last opened
    bool notByItself_ = false;
    ReopenBackOff backOff_;
    bool back_ = false;
    std::string refusal_;
    std::string another_;
};
