// SPDX-License-Identifier: Apache-2.0
#include "summary.h"

#include "cell_text.h"
#include "panel_tips.h"

#include <algorithm>
#include <utility>

namespace {
class Lines {
public:
    void Add(std::string_view name, const std::string &value) {
        text_.append(name);
        text_ += '\t';
        text_ += value;
        text_ += '\n';
    }
    std::string Take() { return std::move(text_); }

private:
    std::string text_;
};

// Seconds to the tenth, as the tooltips count them (cut, not rounded): the first line and the
// "Test length s" line agree.
std::string Seconds(std::chrono::nanoseconds span) {
    const long long tenths =
        std::max<long long>(0,
                            std::chrono::duration_cast<std::chrono::milliseconds>(span).count()) /
        100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string Frames(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " frame" : " frames");
}

std::string OfFrames(std::uint64_t n, std::uint64_t frames) {
    return std::to_string(n) + " of " + Frames(frames);
}

// Every name here begins with a letter ("Rail +50V lowest mV", not "+50V lowest mV"), and every
// value but outside text is a bare number or words of ours. The adapter's text begins with words
// of ours ("serial ..."); should it ever not, it gets one.
std::string AdapterValue(std::string_view adapter) {
    if (adapter.empty())
        return "not told by the system";
    return ReadAsOther(adapter) ? "adapter " + std::string(adapter) : std::string(adapter);
}
} // namespace

std::string TestVerdict(const TestRecord &r, Moment now) {
    if (!r.started)
        return "no test yet: tick Talk to start one";
    std::string out;
    const auto add = [&out](const std::string &what) { out += (out.empty() ? "" : "; ") + what; };
    for (std::size_t i = 0; i < kRails.size(); ++i)
        if (const std::uint64_t n = r.rails[i].outOfLimits)
            add("Rail " + std::string(kRails[i].name) + " OUT OF LIMITS in " +
                OfFrames(n, r.frames));
    // "In Reset" is the operator's own switch: only where the board disagreed with it.
    for (std::size_t i = 0; i < kFlags.size(); ++i)
        if (kFlags[i].verdict == FlagVerdict::WhenSet && r.flags[i].set > 0)
            add(std::string(kFlags[i].name) + " set in " + OfFrames(r.flags[i].set, r.frames));
    if (r.reset.inWhileOff > 0)
        add("In Reset while Reset VRK was off in " + Frames(r.reset.inWhileOff));
    if (r.reset.outWhileOn > 0)
        add("not In Reset while Reset VRK was on in " + Frames(r.reset.outWhileOn));
    if (r.hangUps > 0)
        add(std::to_string(r.hangUps) + (r.hangUps == 1 ? " hang-up" : " hang-ups"));
    if (r.frames == 0)
        add("no frame");
    else if (const std::chrono::nanoseconds gap = r.LongestGap(now); gap > std::chrono::seconds(1))
        add("longest gap between frames " + Seconds(gap) + " s");
    if (out.empty())
        return "nothing out of the ordinary in " + Frames(r.frames) + " over " +
               Seconds(r.Elapsed(now)) + " s";
    return out;
}

std::string TestSummary(const TestRecord &r, const TestContext &c) {
    const bool any = r.frames > 0;
    // No frame, no figure: an empty cell, not a 0 that a spreadsheet would average in.
    const auto figure = [any](long long n) { return any ? std::to_string(n) : std::string(); };
    const auto seconds = [&r](std::chrono::nanoseconds span) {
        return r.started ? Seconds(span) : std::string();
    };
    Lines lines;
    lines.Add("Test", TestVerdict(r, c.now));
    lines.Add("Test started", std::string(c.startedAt));
    lines.Add("Test length s", seconds(r.Elapsed(c.now)));
    lines.Add("Port", PathCell(c.port));
    lines.Add("Adapter", AdapterValue(c.adapter));
    lines.Add("Frames received", std::to_string(r.frames));
    lines.Add("Polls without a frame", std::to_string(r.polls - r.frames));
    lines.Add("Longest gap between frames s", seconds(r.LongestGap(c.now)));
    lines.Add("Hang-ups", std::to_string(r.hangUps));
    for (std::size_t i = 0; i < kRails.size(); ++i) {
        const std::string name = "Rail " + std::string(kRails[i].name);
        const RailRecord &rail = r.rails[i];
        lines.Add(name + " last mV", figure(rail.last));
        lines.Add(name + " lowest mV", figure(rail.min));
        lines.Add(name + " highest mV", figure(rail.max));
        lines.Add(name + " low limit mV", std::to_string(kRails[i].limits.low));
        lines.Add(name + " high limit mV", std::to_string(kRails[i].limits.high));
        lines.Add(name + " frames out of limits", std::to_string(rail.outOfLimits));
    }
    lines.Add("Rail +5VD last mV", figure(r.v5d.last));
    lines.Add("Rail +5VD lowest mV", figure(r.v5d.min));
    lines.Add("Rail +5VD highest mV", figure(r.v5d.max));
    lines.Add("ADCRef last", figure(r.adcRef.last));
    lines.Add("ADCRef lowest", figure(r.adcRef.min));
    lines.Add("ADCRef highest", figure(r.adcRef.max));
    for (std::size_t i = 0; i < kFlags.size(); ++i)
        lines.Add(std::string(kFlags[i].name) + " frames set", std::to_string(r.flags[i].set));
    lines.Add("In Reset frames while Reset VRK was off", std::to_string(r.reset.inWhileOff));
    lines.Add("Not In Reset frames while Reset VRK was on", std::to_string(r.reset.outWhileOn));
    lines.Add("Clips last", figure(r.clips.last));
    lines.Add("Clips highest", figure(r.clips.max));
    lines.Add("Mains PWR", c.mainsPower ? "on" : "off");
    lines.Add("Reset VRK", c.resetVrk ? "on" : "off");
    return lines.Take();
}
