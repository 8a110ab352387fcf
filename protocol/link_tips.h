#pragma once

#include "link_statistics.h"
#include "status_frame.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The tooltips of the panel: plain text, a few lines, whole millivolts, no locale. They are
// built only when the operator hovers, from the record and the frame the panel shows now, so
// what they say about a lamp always matches its colour.
//
// `shown` is the frame the panel shows (null while the lamps are still black). It may be older
// than the record: ticking "Talk" again starts a new record but leaves the panel as it was.

// A lamp's state in words, first in its tooltip and its accessible description: an operator who
// cannot tell red from green, or who hears the screen read out, is told too.
inline constexpr const char *kNoFrameWords = "no frame yet";
const char *RailWords(LampColour colour); // "in limits" or "OUT OF LIMITS"
const char *FlagWords(LampColour colour); // "clear" or "set"

// The first line of a rail's or flag's tooltip and its lamp's description: the state its colour
// shows and, on a lamp back in limits (or clear), that it was out (or set) in this test: "in
// limits; was OUT OF LIMITS in 6 of 304 frames, last 12.3 s ago, lowest 39000 mV". Without
// `now` (a description, which is not rewritten as frames come) it leaves out what changes while
// the lamp stays as it is: "in limits; was OUT OF LIMITS in 6 frames, lowest 39000 mV".
std::string RailState(std::size_t rail, const LinkStatistics &record, const StatusFrame *shown,
                      const Moment *now);
std::string FlagState(std::size_t flag, const LinkStatistics &record, const StatusFrame *shown,
                      const Moment *now);

// How long ago, as a bench engineer reads it: "0.4 s", "12.3 s", "4 min 05 s", "2 h 07 min".
std::string AgoText(std::chrono::nanoseconds elapsed);

// A rail's readout and lamp; `rail` indexes kRails.
std::string RailTip(std::size_t rail, const LinkStatistics &record, const StatusFrame *shown,
                    Moment now);
// A status lamp; `flag` indexes kFlags.
std::string FlagTip(std::size_t flag, const LinkStatistics &record, const StatusFrame *shown,
                    Moment now);
// +5VD and ADCRef: the reference reading and how +5VD follows from it.
std::string ReferenceTip(const LinkStatistics &record, const StatusFrame *shown);
// The received length and the received dump: what the line brought, poll by poll.
std::string LinkTip(const LinkStatistics &record, Moment now);
// A path as the file system holds it, for reading: UTF-8 as it stands, and each byte that is
// not part of a UTF-8 character (a name in Latin-1, a stray byte), or is a control character,
// as \xNN, the way the shell's $'...' takes it back.
std::string PathText(std::string_view bytes);

// The port box is too narrow for most paths. `typed` is the path's bytes. `why` is what the
// save at exit would say when the settings file cannot be written (`unkeptFile`, at the end
// of its links): told while the operator can still note the path elsewhere.
std::string PortTip(std::string_view typed, std::string_view unkeptFile = {},
                    std::string_view why = {});

struct TalkState {
    bool ticked = false;
    bool open = false;            // the open at the last tick succeeded
    std::string_view path;        // as taken from the port box at the last tick, its bytes
    std::string_view device;      // the device that path opens ("COM1" opens /dev/ttyS0)
    std::optional<Moment> since;  // when "Talk" was last ticked
    std::optional<Moment> hungUp; // when the device hung up under the open port
    std::string_view adapter;     // which adapter it is, where the system tells; else empty

    // Hang-ups since "Talk" was ticked, the device coming back without a click, and the tries
    // to open it again that failed.
    std::uint64_t hangUps = 0, reopens = 0, refusedTries = 0;
    std::chrono::nanoseconds lastAway{0}, longestAway{0};
    std::optional<Moment> reopened; // when it was last opened again

    // While it is away, what the last look at the path found.
    bool back = false;        // the path names a device again
    std::string_view refusal; // why the last try to open it failed
    std::string_view another; // the adapter the path leads to instead of `adapter`
    std::optional<Moment> nextTry;
    std::optional<Moment> lookingSince; // a look at the path that has not answered yet
    // Where `adapter` is now when it is back under another name ("/dev/ttyUSB1"), and the
    // by-id link that leads there, if one does.
    std::string_view elsewhere, elsewhereById;
};
std::string TalkTip(const TalkState &talk, Moment now);
