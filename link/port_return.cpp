// SPDX-License-Identifier: Apache-2.0
#include "port_return.h"

#include "device_names.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace {
// How long a poll waits for a look made on its own thread: a local file system answers well
// within it, so the device is still opened at the poll that finds it back.
constexpr std::chrono::milliseconds kQuickAnswer{20};
// The kernel's own limit on links followed in one lookup.
constexpr int kMostLinks = 40;
} // namespace

PathLook LookAtPath(const QByteArray &path) {
    PathLook look;
    look.node = SerialPort::NodeAt(path);
    if (look.node)
        look.resolved = QByteArray::fromStdString(RealPath(path.toStdString()));
    // Even with no device at the end: a link left as it was, to a name nothing holds yet, is
    // told from one that is gone.
    look.links = LinksOnTheWay(path);
    return look;
}

LinkChain LinksOnTheWay(const QByteArray &path) {
    LinkChain links;
    std::string at = path.toStdString();
    for (int hop = 0; hop < kMostLinks && !at.empty(); ++hop) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        links.push_back(
            {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
             static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec});
        char target[PATH_MAX];
        const ssize_t n = ::readlink(at.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target)
            break;
        const std::string to(target, static_cast<std::size_t>(n));
        // A relative target is taken from the link's own folder, as the kernel takes it.
        const std::size_t slash = at.rfind('/');
        at = to.front() == '/' || slash == std::string::npos ? to : at.substr(0, slash + 1) + to;
    }
    return links;
}

bool LookedAtOnThePoll(std::string_view path) {
    if (path.rfind("/dev/", 0) != 0 || path.find("/..") != std::string_view::npos)
        return false;
    return path.rfind("/dev/shm/", 0) != 0 && path.rfind("/dev/mqueue/", 0) != 0;
}

void PortReturn::Opened(const SerialPort &port) {
    Forget();
    path_ = SerialPort::DevicePath(port.DeviceBytes());
    kind_ = KindOfPath(path_.toStdString());
    if (const auto node = SerialPort::NodeAt(path_)) {
        expected_ = PortIdentityUnder(root_, ::major(node->device), ::minor(node->device));
        pseudoTerminal_ = PseudoTerminal(RealPath(path_.toStdString()), node->device);
    }
    links_ = LinksOnTheWay(path_);
    // By its bare name it is never opened again by itself, which the tooltip can tell from the
    // hang-up on, before any look.
    notByItself_ = pseudoTerminal_ && links_.empty();
    adapter_ = expected_ ? AdapterText(*expected_) : std::string();
}

void PortReturn::Forget() {
    // A look still going from before this tick is for a port that is gone; it ends unheard.
    pending_ = {};
    lookingSince_.reset();
    path_.clear();
    kind_ = PathKind::AnyDevice;
    expected_.reset();
    adapter_.clear();
    pseudoTerminal_ = false;
    links_.clear();
    notByItself_ = false;
    backOff_ = {};
    back_ = false;
    refusal_.clear();
    another_.clear();
}

std::optional<PathLook> PortReturn::LookNow() {
    if (LookedAtOnThePoll(path_.toStdString()))
        return look_(path_);
    if (!pending_.valid()) {
        // The thread is left to end by itself: one stalled in a lookup must not hold up the
        // window's closing either.
        std::packaged_task<PathLook()> task([look = look_, path = path_] { return look(path); });
        pending_ = task.get_future();
        lookingSince_ = Clock::now();
        try {
            std::thread(std::move(task)).detach();
        } catch (const std::system_error &) {
            pending_ = {};
            lookingSince_.reset();
            return std::nullopt;
        }
    }
    if (pending_.wait_for(kQuickAnswer) != std::future_status::ready)
        return std::nullopt;
    lookingSince_.reset();
    try {
        return pending_.get();
    } catch (const std::exception &) {
        return PathLook{};
    }
}

PortReturn::Outcome PortReturn::Look(SerialPort &port, Clock::time_point now) {
    const std::optional<PathLook> look = LookNow();
    // The last look has not answered: this poll knows no more than the one before.
    if (!look)
        return Outcome::Away;
    const std::optional<DeviceNode> &node = look->node;
    back_ = node.has_value();
    notByItself_ = pseudoTerminal_ && !MayReopenPseudoTerminal(links_, look->links);
    if (notByItself_) {
        refusal_.clear();
        another_.clear();
        // A link made anew later is tried at once, as a device that has just come back is.
        backOff_ = {};
        return Outcome::Away;
    }
    if (!backOff_.Look(node, now)) {
        if (!back_) {
            refusal_.clear();
            another_.clear();
        }
        return Outcome::Away;
    }
    if (expected_) {
        const auto present = PortIdentityUnder(root_, ::major(node->device), ::minor(node->device));
        if (!MayReopen(kind_, expected_, present)) {
            another_ = present ? AdapterText(*present) : "a device with no adapter identity";
            refusal_.clear();
            backOff_.Failed(now);
            return Outcome::Refused;
        }
    }
    another_.clear();
    refusal_ = port.Reopen(look->resolved);
    if (!refusal_.empty()) {
        backOff_.Failed(now);
        return Outcome::Refused;
    }
    backOff_ = {};
    back_ = false;
    pseudoTerminal_ = PseudoTerminal(look->resolved.toStdString(), node->device);
    links_ = look->links;
    notByItself_ = pseudoTerminal_ && links_.empty();
    return Outcome::Reopened;
}

std::optional<AdapterPlace> PortReturn::Elsewhere() const {
    // While the path leads to the adapter itself it is not elsewhere, whatever refused it.
    if (!expected_ || (back_ && another_.empty()))
        return std::nullopt;
    return FindAdapterUnder(root_, *expected_);
}
