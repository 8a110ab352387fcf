// SPDX-License-Identifier: Apache-2.0
#include "panel_tips.h"

#include "summary.h"

#include <string>

namespace {
// Given in place of any figures while the record has not been started.
constexpr const char *kBeforeTalk = "figures start when Talk is ticked";

std::string Num(long long n) {
    return std::to_string(n); // "%lld": no grouping, no locale
}

std::string Mv(long long n) {
    return Num(n) + " mV";
}

std::string Ago(Moment then, Moment now) {
    return AgoText(now - then) + " ago";
}

std::string Count(std::uint64_t n) {
    return std::to_string(n);
}

std::string TwoDigits(long long n) {
    return (n < 10 ? "0" : "") + Num(n);
}

} // namespace

const char *RailWords(LampColour colour) {
    return colour == LampColour::Lime ? "in limits" : "OUT OF LIMITS";
}

const char *FlagWords(LampColour colour) {
    return colour == LampColour::Lime ? "clear" : "set";
}

std::string AgoText(std::chrono::nanoseconds elapsed) {
    using namespace std::chrono;
    if (elapsed < nanoseconds::zero())
        elapsed = nanoseconds::zero();
    const long long tenths = duration_cast<milliseconds>(elapsed).count() / 100;
    if (tenths < 600)
        return Num(tenths / 10) + "." + Num(tenths % 10) + " s";
    const long long s = tenths / 10;
    if (s < 3600)
        return Num(s / 60) + " min " + TwoDigits(s % 60) + " s";
    return Num(s / 3600) + " h " + TwoDigits(s / 60 % 60) + " min";
}

namespace {
std::string HowOften(std::uint64_t times, const TestRecord &record,
                     const std::optional<Moment> &last, const Moment *now) {
    std::string text = Count(times);
    if (!now)
        return text + (times == 1 ? " frame" : " frames");
    text += " of " + Count(record.frames) + " frames";
    if (last)
        text += ", last " + Ago(*last, *now);
    return text;
}
} // namespace

std::string RailState(std::size_t rail, const TestRecord &record, const StatusFrame *shown,
                      const Moment *now) {
    // Every "ago" in the state is measured on the moment record.Clock gives for `now`; the copy
    // lives in a local, so the pointer stays valid for the whole call, and a null `now` stays null
    // for the description form.
    const Moment clock = now ? record.Clock(*now) : Moment{};
    now = now ? &clock : nullptr;
    if (!shown)
        return kNoFrameWords;
    const RailInfo &info = kRails[rail];
    const LampColour colour = RailLamp(shown->*info.field, info.limits);
    const RailRecord &r = record.rails[rail];
    std::string state = RailWords(colour);
    if (colour == LampColour::Red || r.outOfLimits == 0)
        return state;
    state += "; was OUT OF LIMITS in " + HowOften(r.outOfLimits, record, r.lastOut, now);
    if (r.min < info.limits.low)
        state += ", lowest " + Mv(r.min);
    if (r.max > info.limits.high)
        state += ", highest " + Mv(r.max);
    return state;
}

std::string FlagState(std::size_t flag, const TestRecord &record, const StatusFrame *shown,
                      const Moment *now) {
    // Converted the same way as in RailState, and for the same reason.
    const Moment clock = now ? record.Clock(*now) : Moment{};
    now = now ? &clock : nullptr;
    if (!shown)
        return kNoFrameWords;
    const FlagInfo &info = kFlags[flag];
    const LampColour colour = FlagLamp(shown->flags, info.mask);
    std::string state = FlagWords(colour);
    // "In Reset" follows the operator's switch: set or clear, its colour says nothing wrong.
    // What does is a frame that disagreed with the switch, told whatever the colour.
    if (info.mask == kFlagInReset) {
        const ResetRecord &r = record.reset;
        // Each disagreement is told on its own, so both can appear.
        if (r.inWhileOff > 0)
            state += "; In Reset while Reset VRK was off in " +
                     HowOften(r.inWhileOff, record, r.lastInWhileOff, now);
        if (r.outWhileOn > 0)
            state += "; not In Reset while Reset VRK was on in " +
                     HowOften(r.outWhileOn, record, r.lastOutWhileOn, now);
        return state;
    }
    const FlagRecord &f = record.flags[flag];
    if (colour == LampColour::Red || f.set == 0)
        return state;
    return state + "; was set in " + HowOften(f.set, record, f.lastSet, now);
}

std::string RailTip(std::size_t rail, const TestRecord &record, const StatusFrame *shown,
                    Moment now) {
    const RailInfo &info = kRails[rail];
    const std::string state = RailState(rail, record, shown, &now);
    // RailState was given the unconverted moment and converts its own copy; converting before that
    // call would have Clock applied to it twice.
    now = record.Clock(now);
    if (!record.started)
        return state + "; " + kBeforeTalk;
    std::string tip = state + "\n" + info.name;
    if (shown)
        tip += " " + Mv(shown->*info.field) + ",";
    tip += " limits " + Num(info.limits.low) + " to " + Mv(info.limits.high);
    // With no frame, min and max were never seeded and are not shown.
    if (record.frames == 0)
        return tip + "\nno status frame in this test";
    const RailRecord &r = record.rails[rail];
    tip += "\nin this test: min " + Mv(r.min) + ", max " + Mv(r.max);
    tip += "\nout of limits in " + Count(r.outOfLimits) + " of " + Count(record.frames) + " frames";
    if (r.lastOut)
        tip += ", last " + Ago(*r.lastOut, now);
    return tip;
}

std::string FlagTip(std::size_t flag, const TestRecord &record, const StatusFrame *shown,
                    Moment now) {
    const FlagInfo &info = kFlags[flag];
    const std::string state = FlagState(flag, record, shown, &now);
    // Converted only after FlagState, which converts its own copy.
    now = record.Clock(now);
    if (!record.started)
        return state + "; " + kBeforeTalk;
    std::string tip = state + "\n" + info.name + ": ";
    if (record.frames == 0)
        return tip + "no status frame in this test";
    const FlagRecord &f = record.flags[flag];
    tip += "set in " + Count(f.set) + " of " + Count(record.frames) + " frames in this test";
    if (f.lastSet)
        tip += ", last " + Ago(*f.lastSet, now);
    return tip;
}

std::string ReferenceTip(const TestRecord &record, const StatusFrame *shown) {
    if (!shown)
        return std::string(kNoFrameWords) + (record.started ? "" : std::string("; ") + kBeforeTalk);
    const int ref = shown->adcRef;
    std::string tip = "ADCRef " + Num(ref) + "\n";
    // The same test as the readout's: below 401 the quotient would mean nothing.
    if (DerivedV5D(ref) == 0.0)
        return tip + "400 or less, so +5VD shows 0";
    return tip + "+5VD = 2560 / ADCRef = " + Mv(DerivedV5DMillivolts(ref));
}

std::string EndedTip(const TestRecord &record, Moment now) {
    // Empty unless the test stopped because it reached its set length, so callers can skip it by
    // testing for empty.
    if (record.endedBy != TestEnd::SetLength)
        return {};
    return "the test ended after " + AgoText(record.Elapsed(now)) +
           ": New test (Ctrl+N) starts the next";
}

std::string LinkTip(const TestRecord &r, Moment now) {
    if (!r.started)
        return kBeforeTalk;
    // Every later "ago" in this tip, the test's start and last frame included, is measured on the
    // record's clock.
    now = r.Clock(now);
    std::string tip;
    // A line fault, when there is one, leads the tip, ahead of the counts.
    if (r.LineFault(now))
        tip += "marked until New test: " + LineFaults(r, now) + "\n";
    tip += "test started " + Ago(*r.started, now) + ": " + Count(r.polls) + " polls\n";
    // The ended line is added only when EndedTip returns text.
    if (const std::string ended = EndedTip(r, now); !ended.empty())
        tip += ended + "\n";
    tip += "status frames: " + Count(r.frames) + "\n";
    tip += "nothing received: " + Count(r.empty) + "\n";
    tip += "fewer than 13 bytes: " + Count(r.shorter) + ", 26 bytes: " + Count(r.twoFrames) +
           ", other lengths: " + Count(r.otherLength) + "\n";
    tip += "longest run without a status frame: " + Count(r.longestSilentRun) + " polls\n";
    // Told as an age on the record's clock, or as no frame at all in this test.
    if (r.lastFrame)
        tip += "last status frame " + Ago(*r.lastFrame, now);
    else
        tip += "no status frame in this test";
    return tip;
}
