// SPDX-License-Identifier: Apache-2.0
#include "sim_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {
// Upper bound of every millisecond option: one hour.
constexpr long long kMaxMs = 3'600'000;
// Upper bound of the byte counts of --garbage and --extra: 16 MiB.
constexpr long long kMaxBytes = 16 * 1024 * 1024;

// Whole-text decimal, or hexadecimal after "0x"; nothing else, so "1O" or "5ms" is an error
// and not a silent 1 or 5.
bool ParseNumber(const std::string &text, long long low, long long high, long long &value) {
    // The sign and the "0x" are taken off by hand and the rest must start with a hex digit, which
    // refuses the leading blanks, '+' or second '-' that strtoll would accept. "0x1F" gives 31 and
    // "-0x10" gives -16. "0x" alone is too short to count as hexadecimal, so strtoll reads "0" in
    // base 10, stops at 'x' and it is refused. A decimal "a" passes the first check but strtoll
    // reads nothing in base 10, so *end is not '\0' and it is refused.
    std::string digits = text;
    bool negative = false;
    if (!digits.empty() && digits[0] == '-') {
        negative = true;
        digits.erase(0, 1);
    }
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.erase(0, 2);
    }
    if (digits.empty() || !std::isxdigit(static_cast<unsigned char>(digits[0])))
        return false;
    // errno is cleared so that ERANGE from a value too big for long long is seen as a refusal.
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(digits.c_str(), &end, base);
    if (errno != 0 || *end != '\0')
        return false;
    // Before this v is never negative, since digits starts with a digit, so negating it cannot
    // overflow.
    if (negative)
        v = -v;
    // Both bounds are inclusive.
    if (v < low || v > high)
        return false;
    value = v;
    return true;
}

// "+50V", "50", "-5VA", "-5a" all name a rail: the panel's captions, with or without the
// sign of the positive ones and the "V".
std::string RailKey(std::string name) {
    // Every '+' and 'v', in any case and anywhere, is dropped after lowercasing: "+50V" becomes
    // "50", "-5VA" and "-5a" become "-5a", "+5VA" becomes "5a".
    std::string key;
    for (char c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c != '+' && c != 'v')
            key += c;
    }
    return key;
}

std::string ParseRail(const std::string &railArg, vrk::BoardConfig &board) {
    // Splits at the first '='. An empty return means success; otherwise it is the message for the
    // user.
    const auto eq = railArg.find('=');
    if (eq == std::string::npos)
        return "--rail wants NAME=MILLIVOLTS, got '" + railArg + "'";
    const std::string key = RailKey(railArg.substr(0, eq));
    const std::string value = railArg.substr(eq + 1);
    long long mv = 0;
    // Only -5VA is read as signed 16 bits; "-5VA=-5000" stores -5000 in vmin5a.
    if (key == "-5a") {
        if (!ParseNumber(value, -32768, 32767, mv))
            return "-5VA millivolts must be -32768 to 32767, got '" + value + "'";
        board.vmin5a = static_cast<std::int16_t>(mv);
        return {};
    }
    // The value is checked before the name is matched, so "--rail x=abc" reports the millivolt
    // range, not an unknown rail. The unknown-rail message shows the name as typed, not its key.
    if (!ParseNumber(value, 0, 65535, mv))
        return "rail millivolts must be 0 to 65535, got '" + value + "'";
    if (key == "50")
        board.v50 = static_cast<std::uint16_t>(mv);
    else if (key == "12")
        board.v12 = static_cast<std::uint16_t>(mv);
    else if (key == "5a")
        board.v5a = static_cast<std::uint16_t>(mv);
    else
        return "unknown rail '" + railArg.substr(0, eq) + "' (use +50V, +12V, +5VA or -5VA)";
    return {};
}
} // namespace

// Arguments are read left to right and the first error is returned at once, leaving options partly
// filled; an empty return means success. A repeated option overwrites the earlier value, except
// that --rail sets only the rail it names.
std::string ParseOptions(const std::vector<std::string> &args, SimOptions &options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        // Only names starting with "--" may carry "=VALUE": "--link=x" works, while "-l=x" stays
        // whole and is reported as an unknown option.
        if (name.rfind("--", 0) == 0) {
            const auto eq = name.find('=');
            if (eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name.erase(eq);
            }
        }
        bool tookValue = false;
        // An inline value comes first; otherwise the next argument is consumed and i moves past
        // it, whatever it looks like, so "--link --verbose" sets the link to "--verbose".
        // tookValue is set even when no value is there.
        auto value = [&](std::string &out) {
            tookValue = true;
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        std::string v;
        long long n = 0;
        // Shares v and n with the option code below: after a true return, n holds the number
        // within [low, high].
        auto number = [&](long long low, long long high, std::string &error) {
            if (!value(v)) {
                error = name + " needs a value";
                return false;
            }
            if (!ParseNumber(v, low, high, n)) {
                error = name + " wants a number from " + std::to_string(low) + " to " +
                        std::to_string(high) + ", got '" + v + "'";
                return false;
            }
            return true;
        };
        std::string error;

        if (name == "-h" || name == "--help") {
            options.help = true;
        } else if (name == "-v" || name == "--verbose") {
            options.verbose = true;
        } else if (name == "-l" || name == "--link") {
            // An empty value is refused, so "--link=" is an error and not an empty path.
            if (!value(v) || v.empty())
                return name + " needs a path";
            options.link = v;
        } else if (name == "--timing") {
            if (!value(v) || v.empty())
                return name + " needs a file";
            options.timing = v;
        } else if (name == "--seed") {
            // The range is exactly that of std::uint32_t, so the cast below loses nothing.
            if (!number(0, 0xFFFFFFFFLL, error))
                return error;
            options.board.seed = static_cast<std::uint32_t>(n);
        } else if (name == "--clip-every") {
            if (!number(0, 1'000'000, error))
                return error;
            options.board.clipEvery = static_cast<int>(n);
        } else if (name == "--rail") {
            if (!value(v))
                return "--rail needs NAME=MILLIVOLTS";
            if (std::string e = ParseRail(v, options.board); !e.empty())
                return e;
        } else if (name == "--flags") {
            if (!number(0, 255, error))
                return error;
            options.board.flags = static_cast<std::uint8_t>(n);
        } else if (name == "--board-every") {
            if (!number(1, 1'000'000, error))
                return error;
            options.board.faultEvery = static_cast<int>(n);
        } else if (name == "--every") {
            if (!number(1, 1'000'000, error))
                return error;
            options.line.every = static_cast<int>(n);
        } else if (name == "--silent") {
            options.line.silent = true;
        } else if (name == "--garbage") {
            if (!number(1, kMaxBytes, error))
                return error;
            options.line.garbage = static_cast<std::size_t>(n);
        } else if (name == "--twice") {
            options.line.twice = true;
        } else if (name == "--extra") {
            if (!number(1, kMaxBytes, error))
                return error;
            options.line.extra = static_cast<std::size_t>(n);
        } else if (name == "--split") {
            // Both pieces of a split answer hold at least one byte.
            if (!number(1, static_cast<long long>(vrk::kStatusSize) - 1, error))
                return error;
            options.line.splitAt = static_cast<std::size_t>(n);
        } else if (name == "--split-delay") {
            if (!number(0, kMaxMs, error))
                return error;
            options.line.splitDelay = std::chrono::milliseconds{n};
        } else if (name == "--late") {
            if (!number(1, kMaxMs, error))
                return error;
            options.line.late = std::chrono::milliseconds{n};
        } else if (name == "--gone-after-frames") {
            if (!number(1, 1'000'000'000, error))
                return error;
            options.goneAfterFrames = static_cast<unsigned long>(n);
        } else if (name == "--gone-after-ms") {
            if (!number(1, kMaxMs, error))
                return error;
            options.goneAfter = std::chrono::milliseconds{n};
        } else if (name == "--back-after-ms") {
            if (!number(0, kMaxMs, error))
                return error;
            options.backAfter = std::chrono::milliseconds{n};
        } else if (name == "--flap-every") {
            // At the minimum of 2 the default return time, half of it, is 1 ms.
            if (!number(2, kMaxMs, error))
                return error;
            options.flapEvery = std::chrono::milliseconds{n};
        } else if (name == "--flap-after-frames") {
            if (!number(1, 1'000'000'000, error))
                return error;
            options.flapAfterFrames = static_cast<unsigned long>(n);
        } else if (name == "--flaps") {
            // 0 is allowed; the help text gives it as the default, going away until stopped.
            if (!number(0, 1'000'000'000, error))
                return error;
            options.flaps = static_cast<unsigned long>(n);
        } else if (name == "--closed-ms") {
            if (!number(1, kMaxMs, error))
                return error;
            options.closedFor = std::chrono::milliseconds{n};
        } else if (name == "--held-ms") {
            if (!number(1, kMaxMs, error))
                return error;
            options.heldFor = std::chrono::milliseconds{n};
        } else {
            return "unknown option '" + args[i] + "' (see --help)";
        }
        // A flag written with a value, such as "--verbose=1", is refused; options that take a
        // value set tookValue above.
        if (inlineValue && !tookValue)
            return name + " takes no value";
    }
    // Checked after every argument has been read, so the order the options were given in does not
    // matter.
    const bool byTime = options.flapEvery.count() > 0, byFrames = options.flapAfterFrames > 0;
    if (byTime && byFrames)
        return "--flap-every and --flap-after-frames are two ways to flap; give one";
    if (byTime || byFrames) {
        const std::string flap = byTime ? "--flap-every" : "--flap-after-frames";
        // A flapping board goes away on its own schedule, so the one-off departures cannot be
        // given with it.
        if (options.goneAfterFrames > 0 || options.goneAfter.count() > 0)
            return flap + " goes away by itself; leave out --gone-after-frames and "
                          "--gone-after-ms";
        // Counted by frames, there is no period to halve, so the return time must be given.
        if (byFrames && !options.backAfter)
            return "--flap-after-frames needs --back-after-ms";
        // The default return is half the period: --flap-every 1000 returns after 500 ms, and
        // --flap-every 1001 also after 500, by integer division.
        if (!options.backAfter)
            options.backAfter = options.flapEvery / 2;
        // An explicit return time that is not shorter than the period is refused, e.g.
        // --back-after-ms 1000 with --flap-every 1000.
        if (byTime && *options.backAfter >= options.flapEvery)
            return "--back-after-ms must be shorter than --flap-every";
    } else if (options.flaps > 0) {
        // A count of returns means nothing without flapping.
        return "--flaps needs --flap-every or --flap-after-frames";
    }
    // The default set above counts as a return time here, so --flap-every alone is enough for
    // --closed-ms and --held-ms. With both given, the message names --closed-ms.
    if ((options.closedFor || options.heldFor) && !options.backAfter)
        return std::string(options.closedFor ? "--closed-ms" : "--held-ms") +
               " needs a board that comes back (--back-after-ms or --flap-every)";
    return {};
}

// The usage text shown for -h or --help; it covers each option ParseOptions accepts, so a new
// option belongs in both places.
std::string HelpText() {
    return R"(Usage: vrk-sim [OPTION]...
Plays a VRK board on a pseudo-terminal for Quorvel and its tests.

Opens a pseudo-terminal pair (raw, 19200 baud), puts a symbolic link to its
terminal side at the link path and prints that path, made absolute, on the
first line of output. Each whole 3-byte command frame (command bits, 0xC0,
0xC1) read there is answered at once with one 13-byte status frame. Bytes may
arrive in any pieces; anything that is not a frame is skipped until the next
0xC0 0xC1 trailer. The default board is healthy: reference 512, rails near
+48.0, +12.0, +5.0 and -5.0 V with a little noise, "In Reset" (0x80) exactly
while the last command asks for reset, the clip counter going up now and then
and back to 0 in the answer to a frame carrying both clear bits (0x60). A line
of output tells each change of the mains (0x10) and reset bits, each clear of
the clips and each departure and return of the board; nothing else is printed
unless --verbose. SIGINT, SIGTERM and SIGHUP end it and remove its link.

General:
  -l, --link PATH         where the link goes (default: vrk0 in the working
                          directory); an old link there is replaced, anything
                          that is not a link is left alone and is an error
  -v, --verbose           also log every frame read and answered, and skips
      --timing FILE       log to FILE, for timing a window from outside it,
                          one line per event with its CLOCK_MONOTONIC time T
                          in nanoseconds: "c T" when a whole command frame
                          has arrived, "a T N" when N bytes of answer went
                          onto the line; kept in memory and written out
                          when the simulator ends
      --seed N            seed of the noise and of random bytes (default 1)
      --clip-every N      the clip counter goes up every N answers
                          (default 25, about 5 s at one poll per 200 ms;
                          0 never); it stops at 255
  -h, --help              show this text and exit

Board faults, in every answer (or every Nth, with --board-every):
      --rail NAME=MV      a fixed reading in millivolts for one rail instead
                          of the healthy one: NAME is +50V, +12V, +5VA or
                          -5VA (sign and V may be left out: 50, 12, 5A, -5A);
                          repeat for several rails, e.g. --rail 50=41000
      --flags MASK        status bits or-ed into every answer: 0x01 mains
                          fail, 0x02 supply fail, 0x04 fault, 0x10 OTW,
                          0x80 in reset (decimal or 0x hexadecimal)
      --board-every N     the rail and flag faults hit only answers N, 2N,
                          3N, ... and the others are healthy, as a rail that
                          dips now and then (default 1: all); e.g.
                          --rail 50=39000 --board-every 50

Line faults, in every Nth answer (answers N, 2N, 3N, ... counted from 1):
      --every N           which answers the line faults hit (default 1: all)
      --silent            answer nothing
      --garbage COUNT     send COUNT random bytes instead of the answer
      --twice             send the answer twice at once (26 bytes)
      --extra COUNT       send COUNT random bytes right after the answer
      --split BYTES       send the first BYTES (1-12) of the answer now and
                          the rest after --split-delay, so that a window
                          polling every 200 ms gets it in two polls
      --split-delay MS    pause inside a split answer (default 300)
      --late MS           send the answer MS milliseconds after the command
  Faults given together hit the same answers: --silent wins; --garbage
  replaces the frame; otherwise --twice and --extra add to it; then --split
  cuts what is to be sent and --late delays all of it.

The board going away (once):
      --gone-after-frames N   answer N frames, then close the board's side
                              of the line and remove the link when the next
                              command arrives (it is not answered), so the
                              Nth answer is read before the line dies
      --gone-after-ms MS      the same MS milliseconds after start, whatever
                              is still unread is lost
  Whichever comes first wins; the board goes away only once.
      --back-after-ms MS      come back MS milliseconds later on a new
                              pseudo-terminal, with the link moved to it;
                              without it the board stays away. A program
                              that had the old line open must close it and
                              open the link path again.
      --flap-every MS         go away MS milliseconds after start and again
                              every MS milliseconds, each time coming back
                              --back-after-ms later (default MS/2, which must
                              be shorter than MS) on a new pseudo-terminal
      --flap-after-frames N   the same, but go away at the first command
                              after N frames were answered on the line (the
                              first one, then each new one), so that the
                              board goes only once whoever talks to it has
                              opened the new line and been answered on it;
                              needs --back-after-ms
      --flaps N               stop going away after N returns (default 0:
                              until stopped)
      --closed-ms MS          a board that comes back does so on a node that
                              only its owner may open for its first MS
                              milliseconds, then every user may (mode 0666),
                              as a device node before and after udev gives
                              it its group; with it the first node is open
                              to every user from the start
      --held-ms MS            a board that comes back does so on a line that
                              another program holds for its first MS
                              milliseconds (opened exclusively, as
                              ModemManager holds a new device while it
                              probes it): any user but root is refused with
                              "Device or resource busy"
  Board state (mains, clips) survives the absence; bytes still to be sent
  are lost with the old line. With --timing, "g T" logs each departure and
  "b T" each return, the moment the new link is in place.
)";
}
