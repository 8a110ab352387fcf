// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "record.h"
#include "status_frame.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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
// "In Reset" tells instead the frames that disagreed with Reset VRK, whatever its colour.
// Every "ago" is of the test's clock, which stands still once "Talk" is unticked.
std::string RailState(std::size_t rail, const TestRecord &record, const StatusFrame *shown,
                      const Moment *now);
std::string FlagState(std::size_t flag, const TestRecord &record, const StatusFrame *shown,
                      const Moment *now);

// How long ago, as a bench engineer reads it: "0.4 s", "12.3 s", "4 min 05 s", "2 h 07 min".
std::string AgoText(std::chrono::nanoseconds elapsed);

// A rail's readout and lamp; `rail` indexes kRails.
std::string RailTip(std::size_t rail, const TestRecord &record, const StatusFrame *shown,
                    Moment now);
// A status lamp; `flag` indexes kFlags.
std::string FlagTip(std::size_t flag, const TestRecord &record, const StatusFrame *shown,
                    Moment now);
// +5VD and ADCRef: the reference reading and how +5VD follows from it.
std::string ReferenceTip(const TestRecord &record, const StatusFrame *shown);
// The received length and the received dump: what the line brought, poll by poll, and first,
// while the received length's box is marked, why.
std::string LinkTip(const TestRecord &record, Moment now);
// "the test ended after 10 min 00 s: New test (Ctrl+N) starts the next", for a test its set
// length ended, whose poll goes on; empty for any other.
std::string EndedTip(const TestRecord &record, Moment now);
