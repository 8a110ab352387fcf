/*
 * Builds the plain-text summary that the operator copies at the end of a test. RailsVerdict turns
 * the out-of-limits count of each rail into one sentence. TestSummary puts that verdict first,
 * then adds one tab-separated line per figure through the Lines accumulator, in a fixed order.
 * Values come only from the LinkStatistics record and the TestContext the window passes in, so
 * nothing is kept between calls. Figures that only mean something once a frame has arrived are
 * left blank while the record has none.
 */
#include "test_summary.h"

#include "panel_tips.h"
#include "path_text.h"

#include <algorithm>
#include <utility>

namespace {
// Keeps the lines in the order they are added, each ending in a newline, so the last line ends in
// one too. Take moves the text out, so the object is meant for one use.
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
} // namespace

// The checks run in order, so a started test with zero frames gets the "nothing to judge" text
// rather than "every rail within its limits". Rails are named in kRails order and joined by ", ".
// For example, one rail out in 3 of 304 frames gives "OUT OF LIMITS: <name> in 3 of 304 frames".
std::string RailsVerdict(const LinkStatistics &record) {
    if (!record.started)
        return "no test yet: tick Talk to start one";
    if (record.frames == 0)
        return "no status frame in this test: nothing to judge";
    std::string out;
    for (std::size_t i = 0; i < kRails.size(); ++i) {
        const std::uint64_t n = record.rails[i].outOfLimits;
        if (n == 0)
            continue;
        out += (out.empty() ? "" : ", ") + std::string(kRails[i].name) + " in " +
               std::to_string(n) + " of " + std::to_string(record.frames) + " frames";
    }
    if (out.empty())
        return "every rail within its limits in all " + std::to_string(record.frames) + " frames";
    return "OUT OF LIMITS: " + out;
}

std::string TestSummary(const LinkStatistics &r, const TestContext &c) {
    const bool any = r.frames > 0;
    // No frame, no figure: an empty cell, not a 0 that a spreadsheet would average in.
    const auto figure = [any](long long n) { return any ? std::to_string(n) : std::string(); };
    Lines lines;
    lines.Add("Rails", RailsVerdict(r));
    lines.Add("Test started", std::string(c.startedAt));
    // Left blank until a test has started, since there is no start to measure from.
    lines.Add("Test length", r.started ? AgoText(c.now - *r.started) : std::string());
    lines.Add("Port", PathText(c.port));
    lines.Add("Adapter",
              c.adapter.empty() ? std::string("not told by the system") : std::string(c.adapter));
    lines.Add("Frames received", std::to_string(r.frames));
    // Each poll that brought no frame: every poll counted, less those that brought one.
    lines.Add("Polls without a frame", std::to_string(r.polls - r.frames));
    // The gap still open counts too, measured from the last frame or, before any frame, from the
    // start. With a recorded longest gap of 2 s and the last frame 5 s ago, the line shows 5 s.
    std::chrono::nanoseconds gap = r.longestGap;
    if (const std::optional<Moment> since = r.lastFrame ? r.lastFrame : r.started)
        gap = std::max(gap, std::chrono::nanoseconds(c.now - *since));
    lines.Add("Longest gap between frames", r.started ? AgoText(gap) : std::string());
    lines.Add("Hang-ups", std::to_string(r.hangUps));
    for (std::size_t i = 0; i < kRails.size(); ++i) {
        const std::string name = kRails[i].name;
        const RailRecord &rail = r.rails[i];
        lines.Add(name + " last mV", figure(rail.last));
        lines.Add(name + " lowest mV", figure(rail.min));
        lines.Add(name + " highest mV", figure(rail.max));
        // The limits come from kRails, not from the record, so this line is filled even when no
        // frame came.
        lines.Add(name + " limits mV", std::to_string(kRails[i].limits.low) + " to " +
                                           std::to_string(kRails[i].limits.high));
        lines.Add(name + " frames out of limits", std::to_string(rail.outOfLimits));
    }
    // +5VD and ADCRef are listed but never judged, since only the kRails entries enter
    // RailsVerdict.
    lines.Add("+5VD last mV", figure(r.v5d.last));
    lines.Add("+5VD lowest mV", figure(r.v5d.min));
    lines.Add("+5VD highest mV", figure(r.v5d.max));
    lines.Add("ADCRef last", figure(r.adcRef.last));
    lines.Add("ADCRef lowest", figure(r.adcRef.min));
    lines.Add("ADCRef highest", figure(r.adcRef.max));
    // A plain count rather than a figure, so it reads 0, not blank, when no frame came.
    for (std::size_t i = 0; i < kFlags.size(); ++i)
        lines.Add(std::string(kFlags[i].name) + " frames set", std::to_string(r.flags[i].set));
    lines.Add("Clips last", figure(r.clips.last));
    lines.Add("Clips highest", figure(r.clips.max));
    // The switches as they stand when the summary is copied, not as they were when the test
    // started.
    lines.Add("Mains PWR", c.mainsPower ? "on" : "off");
    lines.Add("Reset VRK", c.resetVrk ? "on" : "off");
    return lines.Take();
}
