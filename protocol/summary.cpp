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

namespace {
void Add(std::string &out, const std::string &what) {
    out += (out.empty() ? "" : "; ") + what;
}

// Everything out of the ordinary in a test that started, or nothing.
std::string Faults(const TestRecord &r, Moment now) {
    std::string out;
    for (std::size_t i = 0; i < kRails.size(); ++i)
        if (const std::uint64_t n = r.rails[i].outOfLimits)
            Add(out, "Rail " + std::string(kRails[i].name) + " OUT OF LIMITS in " +
                         OfFrames(n, r.frames));
    // "In Reset" is the operator's own switch: only where the board disagreed with it.
    for (std::size_t i = 0; i < kFlags.size(); ++i)
        if (kFlags[i].verdict == FlagVerdict::WhenSet && r.flags[i].set > 0)
            Add(out, std::string(kFlags[i].name) + " set in " + OfFrames(r.flags[i].set, r.frames));
    if (r.reset.inWhileOff > 0)
        Add(out, "In Reset while Reset VRK was off in " + Frames(r.reset.inWhileOff));
    if (r.reset.outWhileOn > 0)
        Add(out, "not In Reset while Reset VRK was on in " + Frames(r.reset.outWhileOn));
    const std::string line = LineFaults(r, now);
    if (!line.empty())
        Add(out, line);
    return out;
}
} // namespace

std::string LineFaults(const TestRecord &r, Moment now) {
    std::string out;
    if (!r.started)
        return out;
    if (r.hangUps > 0)
        Add(out, std::to_string(r.hangUps) + (r.hangUps == 1 ? " hang-up" : " hang-ups"));
    if (r.frames == 0)
        Add(out, "no frame");
    else if (const std::chrono::nanoseconds gap = r.LongestGap(now); gap > std::chrono::seconds(1))
        Add(out, "longest gap between frames " + Seconds(gap) + " s");
    return out;
}

std::string TestVerdict(const TestRecord &r, Moment now) {
    if (!r.started)
        return "no test yet: tick Talk to start one";
    std::string out = Faults(r, now);
    if (out.empty())
        return std::string(kHealthyVerdict) + Frames(r.frames) + " over " +
               Seconds(r.Elapsed(now)) + " s";
    return out;
}

std::string EndedByText(const TestRecord &r) {
    if (!r.endedBy)
        return {};
    switch (*r.endedBy) {
    case TestEnd::SetLength:
        return "set length";
    case TestEnd::TalkUnticked:
        return "Talk unticked";
    case TestEnd::NewTest:
        return "New test";
    }
    return {};
}

std::string WithBoard(std::string summary, std::string_view board) {
    // Every line is "name<TAB>value<LF>", and no value holds either: the first "Board" line is
    // the one.
    constexpr std::string_view kName = "Board\t";
    for (std::size_t at = 0; at < summary.size();) {
        const std::size_t end = std::min(summary.find('\n', at), summary.size());
        if (summary.compare(at, kName.size(), kName) == 0) {
            summary.replace(at + kName.size(), end - at - kName.size(), board);
            break;
        }
        at = end + 1;
    }
    return summary;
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
    // For a spreadsheet's filter: the first line's words hold "Fail" in a flag's name.
    lines.Add("Result", r.started && Faults(r, c.now).empty() ? "pass" : "fail");
    lines.Add("Board", PathCell(c.board));
    lines.Add("Test started", std::string(c.startedAt));
    lines.Add("Test ended", std::string(c.endedAt));
    lines.Add("Test ended by", EndedByText(r));
    lines.Add("Test length s", seconds(r.Elapsed(c.now)));
    lines.Add("Set length s", r.setLength ? Seconds(*r.setLength) : std::string());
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
    lines.Add("Program version", PathCell(c.programVersion));
    lines.Add("Computer", PathCell(c.computer));
    lines.Add("Account", PathCell(c.account));
    return lines.Take();
}
