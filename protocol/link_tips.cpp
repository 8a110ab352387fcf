/*
 * Builds the panel's tooltip and lamp-description text from a LinkStatistics record, the frame the
 * panel shows and a TalkState, each call from its arguments alone, with no state kept between
 * calls. RailState and FlagState give a lamp's first line, which RailTip and FlagTip then extend
 * with figures from the record. LinkTip, ReferenceTip, PortTip and TalkTip each stand on their
 * own. PathText turns raw path bytes into readable text, with Utf8Length deciding which high bytes
 * start a well-formed UTF-8 character. AgoText and the small helpers fix how counts, millivolts
 * and durations read.
 */
#include "link_tips.h"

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

// Pads minutes and seconds inside a larger unit: 5 gives "05", 42 stays "42".
std::string TwoDigits(long long n) {
    return (n < 10 ? "0" : "") + Num(n);
}

// The length of the UTF-8 character that starts `s`, or 0 where none does: an overlong form, a
// surrogate or a code point past U+10FFFF is no character either.
std::size_t Utf8Length(std::string_view s) {
    // Read as unsigned so the comparisons with 0x80 and above hold whatever the signedness of
    // char.
    const auto at = [s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = at(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Leads C0 and C1 could only start overlong two-byte forms, 80 to BF are continuation bytes
    // and F5 up start nothing, so all of those fall to the else and give 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte's range narrows at the edges: after E0 it must be A0 or more (lower is
        // overlong), after ED at most 9F (higher is a surrogate), after F0 at least 90, after F4
        // at most 8F (higher is past U+10FFFF). ED A0 80 therefore gives 0.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size is checked before the second byte is read, so a sequence cut short at the end of
    // the view gives 0 without reading past it.
    if (s.size() < length || at(1) < low || at(1) > high)
        return 0;
    // Past the second byte only the plain continuation range 80 to BF applies.
    for (std::size_t i = 2; i < length; ++i)
        if (at(i) < 0x80 || at(i) > 0xBF)
            return 0;
    return length;
}

std::string Times(std::uint64_t n) {
    return n == 1 ? std::string("once") : Count(n) + " times";
}

// The adapter "Talk" opened, back under another name than the path leads to: never opened
// there without the operator, who may have plugged it in on purpose for another bench.
std::string ElsewhereLines(const TalkState &t) {
    // Empty unless the adapter was seen under another name.
    if (t.elsewhere.empty())
        return {};
    std::string lines =
        "\nthe adapter " + std::string(t.adapter) + " is now " + PathText(t.elsewhere);
    if (!t.elsewhereById.empty())
        lines += "; its by-id path is " + PathText(t.elsewhereById);
    return lines + "\nto talk to it there, untick, type its path in the port box and tick again";
}

// What the last look at the path found.
std::string AnswerLine(const TalkState &t, const std::string &path, Moment now) {
    // Checked in order: not back yet, back but as another adapter, back and being opened, back but
    // the open was refused.
    if (!t.back)
        return "waiting for " + path + " to come back" + ElsewhereLines(t);
    if (!t.another.empty())
        return path + " is now another adapter: " + std::string(t.another) + "; expected " +
               std::string(t.adapter) + "\nuntick and tick again to take it on purpose" +
               ElsewhereLines(t);
    if (t.refusal.empty())
        return path + " is back: opening it";
    std::string line = path + " is back but: " + std::string(t.refusal) + ", trying again ";
    // With no next try set, nothing is left to wait and the retry reads as the next poll.
    const auto left = t.nextTry ? *t.nextTry - now : std::chrono::nanoseconds::zero();
    if (left <= std::chrono::milliseconds(200))
        return line + "at the next poll";
    // Rounded up to whole seconds, so 1.2 s left reads "in 2 s" and a wait over 200 ms never reads
    // "in 0 s".
    return line + "in " + Num(std::chrono::ceil<std::chrono::seconds>(left).count()) + " s";
}

// While the device is away. A look that has not answered for several polls means a file
// system that stalls (a network share gone quiet, a FUSE mount): without a word the tooltip
// would go on telling an answer that may be long out of date.
std::string AwayLine(const TalkState &t, const std::string &path, Moment now) {
    std::string lines = AnswerLine(t, path, now);
    // A look under one second old is not mentioned; at or past that the line tells how long it has
    // gone unanswered.
    if (t.lookingSince && now - *t.lookingSince >= std::chrono::seconds(1))
        lines += "\nthe look at " + path + " has not answered for " +
                 AgoText(now - *t.lookingSince) + ": its file system is slow";
    return lines;
}

std::string ReturnLines(const TalkState &t, Moment now) {
    // Only TalkTip calls this, after it has checked that `since` is set, which the dereference
    // below needs.
    if (t.hangUps == 0)
        return {};
    std::string lines = "\nhung up " + Times(t.hangUps) + " and came back " + Times(t.reopens) +
                        " since Talk was ticked " + Ago(*t.since, now);
    // Away times exist only once the device has come back at least once.
    if (t.reopens > 0)
        lines += "\naway " + AgoText(t.lastAway) + " the last time, " + AgoText(t.longestAway) +
                 " at most";
    if (t.refusedTries > 0)
        lines += "\nrefused tries to open it again: " + Count(t.refusedTries);
    return lines;
}
} // namespace

std::string PathText(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // Printable ASCII is copied as it is.
        if (byte >= 0x20 && byte < 0x7F) {
            text += bytes[i++];
            continue;
        }
        // Only bytes from 80 up are offered to Utf8Length; a lower byte reaching here is a control
        // character and goes straight to \xNN.
        if (const std::size_t n = byte >= 0x80 ? Utf8Length(bytes.substr(i)) : 0) {
            text.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        // Two upper-case hex digits: a newline gives "\x0A", a lone Latin-1 byte E9 gives "\xE9",
        // where C3 A9 as UTF-8 is copied whole.
        text += "\\x";
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
        ++i;
    }
    return text;
}

const char *RailWords(LampColour colour) {
    // Every colour but Lime reads as out of limits.
    return colour == LampColour::Lime ? "in limits" : "OUT OF LIMITS";
}

const char *FlagWords(LampColour colour) {
    return colour == LampColour::Lime ? "clear" : "set";
}

std::string AgoText(std::chrono::nanoseconds elapsed) {
    using namespace std::chrono;
    // An elapsed time below zero reads as 0.0 s.
    if (elapsed < nanoseconds::zero())
        elapsed = nanoseconds::zero();
    // Cut to tenths, not rounded: 12.39 s is 123 tenths, "12.3 s"; 245 s gives "4 min 05 s"; 7620
    // s gives "2 h 07 min".
    const long long tenths = duration_cast<milliseconds>(elapsed).count() / 100;
    if (tenths < 600)
        return Num(tenths / 10) + "." + Num(tenths % 10) + " s";
    const long long s = tenths / 10;
    if (s < 3600)
        return Num(s / 60) + " min " + TwoDigits(s % 60) + " s";
    return Num(s / 3600) + " h " + TwoDigits(s / 60 % 60) + " min";
}

namespace {
std::string HowOften(std::uint64_t times, const LinkStatistics &record,
                     const std::optional<Moment> &last, const Moment *now) {
    std::string text = Count(times);
    // Without `now` (a description) only the bare count: "6 frames", "1 frame". With it, "6 of 304
    // frames, last 12.3 s ago".
    if (!now)
        return text + (times == 1 ? " frame" : " frames");
    text += " of " + Count(record.frames) + " frames";
    if (last)
        text += ", last " + Ago(*last, *now);
    return text;
}
} // namespace

std::string RailState(std::size_t rail, const LinkStatistics &record, const StatusFrame *shown,
                      const Moment *now) {
    // With no frame shown the lamp is black, so nothing about the record is told.
    if (!shown)
        return kNoFrameWords;
    const RailInfo &info = kRails[rail];
    const LampColour colour = RailLamp(shown->*info.field, info.limits);
    const RailRecord &r = record.rails[rail];
    std::string state = RailWords(colour);
    // A red lamp already says it is out; history is added only to a lamp back in limits that was
    // out at some frame.
    if (colour == LampColour::Red || r.outOfLimits == 0)
        return state;
    state += "; was OUT OF LIMITS in " + HowOften(r.outOfLimits, record, r.lastOut, now);
    // The extremes are named only where they passed a limit, so a rail that went both low and high
    // names both.
    if (r.min < info.limits.low)
        state += ", lowest " + Mv(r.min);
    if (r.max > info.limits.high)
        state += ", highest " + Mv(r.max);
    return state;
}

std::string FlagState(std::size_t flag, const LinkStatistics &record, const StatusFrame *shown,
                      const Moment *now) {
    if (!shown)
        return kNoFrameWords;
    const FlagInfo &info = kFlags[flag];
    const LampColour colour = FlagLamp(shown->flags, info.mask);
    const FlagRecord &f = record.flags[flag];
    std::string state = FlagWords(colour);
    // As for rails: only a clear lamp that was set at some frame gets its history.
    if (colour == LampColour::Red || f.set == 0)
        return state;
    return state + "; was set in " + HowOften(f.set, record, f.lastSet, now);
}

std::string RailTip(std::size_t rail, const LinkStatistics &record, const StatusFrame *shown,
                    Moment now) {
    const RailInfo &info = kRails[rail];
    const std::string state = RailState(rail, record, shown, &now);
    // Before the first tick the record holds nothing to tell.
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

std::string FlagTip(std::size_t flag, const LinkStatistics &record, const StatusFrame *shown,
                    Moment now) {
    const FlagInfo &info = kFlags[flag];
    const std::string state = FlagState(flag, record, shown, &now);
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

std::string ReferenceTip(const LinkStatistics &record, const StatusFrame *shown) {
    // The note about ticking Talk is added only while the record has not been started.
    if (!shown)
        return std::string(kNoFrameWords) + (record.started ? "" : std::string("; ") + kBeforeTalk);
    const int ref = shown->adcRef;
    std::string tip = "ADCRef " + Num(ref) + "\n";
    // The same test as the readout's: below 401 the quotient would mean nothing.
    if (DerivedV5D(ref) == 0.0)
        return tip + "400 or less, so +5VD shows 0";
    return tip + "+5VD = 2560 / ADCRef = " + Mv(DerivedV5DMillivolts(ref));
}

std::string LinkTip(const LinkStatistics &r, Moment now) {
    if (!r.started)
        return kBeforeTalk;
    std::string tip = "test started " + Ago(*r.started, now) + ": " + Count(r.polls) + " polls\n";
    tip += "status frames: " + Count(r.frames) + "\n";
    tip += "nothing received: " + Count(r.empty) + "\n";
    tip += "fewer than 13 bytes: " + Count(r.shorter) + ", 26 bytes: " + Count(r.twoFrames) +
           ", other lengths: " + Count(r.otherLength) + "\n";
    tip += "longest run without a status frame: " + Count(r.longestSilentRun) + " polls\n";
    if (r.lastFrame)
        tip += "last status frame " + Ago(*r.lastFrame, now);
    else
        tip += "no status frame in this test";
    return tip;
}

std::string PortTip(std::string_view typed, std::string_view unkeptFile, std::string_view why) {
    // An empty box is named as such rather than left as an empty tip.
    std::string tip = typed.empty() ? std::string("no path typed") : PathText(typed);
    // The warning about the settings file appears only when a reason is given.
    if (!why.empty())
        tip += "\nthis path will not be kept: " + PathText(unkeptFile) + ": " + std::string(why);
    return tip;
}

std::string TalkTip(const TalkState &t, Moment now) {
    // No `since` means Talk was never ticked; ticked false after that means it was unticked. The
    // order keeps those two apart.
    if (!t.since)
        return "not talking yet: tick to open the path in the port box";
    if (!t.ticked)
        return "not talking: tick to open the path in the port box";
    std::string path = PathText(t.path);
    // Both are shown where the typed path opens another device, as "COM1 (/dev/ttyS0)".
    if (t.device != t.path)
        path += " (" + PathText(t.device) + ")";
    if (!t.open)
        return path + " could not be opened, " + Ago(*t.since, now) +
               "\nuntick and tick again to retry";
    // Away: when it hung up, what the last look found, and the hang-up history.
    if (t.hungUp)
        return path + " hung up " + Ago(*t.hungUp, now) + "\n" + AwayLine(t, path, now) +
               ReturnLines(t, now);
    std::string tip =
        "talking to " + path + " for " + AgoText(now - (t.reopened ? *t.reopened : *t.since));
    if (!t.adapter.empty())
        tip += "\nadapter: " + std::string(t.adapter);
    return tip + ReturnLines(t, now);
}
