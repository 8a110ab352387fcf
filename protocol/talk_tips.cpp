// SPDX-License-Identifier: Apache-2.0
#include "talk_tips.h"

#include "panel_tips.h"
#include "path_text.h"

#include <string>

namespace {
std::string Num(long long n) {
    return std::to_string(n); // "%lld": no grouping, no locale
}

std::string Ago(Moment then, Moment now) {
    return AgoText(now - then) + " ago";
}

std::string Count(std::uint64_t n) {
    return std::to_string(n);
}

std::string Times(std::uint64_t n) {
    return n == 1 ? std::string("once") : Count(n) + " times";
}

// The adapter "Talk" opened, back under another name than the path leads to: never opened
// there without the operator, who may have plugged it in on purpose for another bench.
std::string ElsewhereLines(const TalkState &t) {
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
    if (t.notByItself)
        return path + " is not opened again by itself\na pseudo-terminal's number goes to the "
                      "next program that asks: tick Talk to open it again";
    if (!t.back)
        return "waiting for " + path + " to come back" + ElsewhereLines(t);
    if (!t.another.empty())
        return path + " is now another adapter: " + std::string(t.another) + "; expected " +
               std::string(t.adapter) + "\nuntick and tick again to take it on purpose" +
               ElsewhereLines(t);
    if (t.refusal.empty())
        return path + " is back: opening it";
    std::string line = path + " is back but: " + std::string(t.refusal) + ", trying again ";
    const auto left = t.nextTry ? *t.nextTry - now : std::chrono::nanoseconds::zero();
    if (left <= std::chrono::milliseconds(200))
        return line + "at the next poll";
    return line + "in " + Num(std::chrono::ceil<std::chrono::seconds>(left).count()) + " s";
}

// While the device is away. A look that has not answered for several polls means a file
// system that stalls (a network share gone quiet, a FUSE mount): without a word the tooltip
// would go on telling an answer that may be long out of date.
std::string AwayLine(const TalkState &t, const std::string &path, Moment now) {
    std::string lines = AnswerLine(t, path, now);
    if (t.lookingSince && now - *t.lookingSince >= std::chrono::seconds(1))
        lines += "\nthe look at " + path + " has not answered for " +
                 AgoText(now - *t.lookingSince) + ": its file system is slow";
    return lines;
}

std::string ReturnLines(const TalkState &t, Moment now) {
    if (t.hangUps == 0)
        return {};
    std::string lines = "\nhung up " + Times(t.hangUps) + " and came back " + Times(t.reopens) +
                        " since the test started " +
                        Ago(t.testStarted ? *t.testStarted : *t.since, now);
    if (t.reopens > 0)
        lines += "\naway " + AgoText(t.lastAway) + " the last time, " + AgoText(t.longestAway) +
                 " at most";
    if (t.refusedTries > 0)
        lines += "\nrefused tries to open it again: " + Count(t.refusedTries);
    return lines;
}

std::string TalkLines(const TalkState &t, Moment now) {
    if (!t.since)
        return "not talking yet: tick to open the path in the port box";
    if (!t.ticked)
        return "not talking: tick to open the path in the port box";
    std::string path = PathText(t.path);
    if (t.device != t.path)
        path += " (" + PathText(t.device) + ")";
    if (!t.open)
        return path + " could not be opened, " + Ago(*t.since, now) +
               "\nuntick and tick again to retry";
    if (t.hungUp)
        return path + " hung up " + Ago(*t.hungUp, now) + "\n" + AwayLine(t, path, now) +
               ReturnLines(t, now);
    std::string tip =
        "talking to " + path + " for " + AgoText(now - (t.reopened ? *t.reopened : *t.since));
    if (!t.adapter.empty())
        tip += "\nadapter: " + std::string(t.adapter);
    return tip + ReturnLines(t, now);
}
} // namespace

std::string PortTip(std::string_view typed, std::string_view unkeptFile, std::string_view why) {
    std::string tip = typed.empty() ? std::string("no path typed") : PathText(typed);
    if (!why.empty())
        tip += "\nthis path will not be kept: " + PathText(unkeptFile) + ": " + std::string(why);
    return tip;
}

bool StillRefusedTold(const TalkState &t) {
    return t.hungUp && t.back && !t.notByItself && !t.refusal.empty();
}

std::string TalkTip(const TalkState &t, Moment now) {
    std::string tip = TalkLines(t, now);
    if (t.ticked && !t.open && !t.openDiagnosis.empty())
        tip += "\n" + std::string(t.openDiagnosis);
    if (StillRefusedTold(t) && !t.reopenDiagnosis.empty())
        tip += "\n" + std::string(t.reopenDiagnosis);
    if (t.ticked && !t.ended.empty())
        tip += "\n" + std::string(t.ended);
    return tip;
}
