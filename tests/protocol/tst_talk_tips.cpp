// SPDX-License-Identifier: Apache-2.0
#include "path_text.h"
#include "talk_tips.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {
using std::chrono::milliseconds;

// Every moment in these tests is an offset from this default-constructed Moment, so each expected
// duration is just a difference of At values.
const Moment t0{};
// At(ms) is ms milliseconds after t0; for example, At(65000) − At(0) is the 65 s that the tips
// print as "1 min 05 s".
Moment At(int ms) {
    return t0 + milliseconds{ms};
}

// A state of the link and the whole tip it gives.
struct TalkCase {
    // Streamed with a failing expectation to tell which case went wrong.
    const char *name;
    TalkState talk;
    // The whole tip, its lines joined by "\n" with no newline after the last.
    std::string want;
};
} // namespace

// Sets the five fields every case needs and leaves every other TalkState field as default
// construction makes it, so counts, hang-ups and diagnoses start empty unless a case sets them.
TalkState Talk(bool ticked, bool open, std::string_view path, std::string_view device,
               Moment since) {
    TalkState t;
    t.ticked = ticked;
    t.open = open;
    t.path = path;
    t.device = device;
    t.since = since;
    return t;
}

TEST(TalkTips, TalkSaysWhereToAndSinceWhen) {
    TalkState talk;
    const Moment now = At(65000);
    // A default TalkState reads as "not talking yet"; the same unticked state after a failed open
    // (see below) drops the "yet".
    EXPECT_EQ(TalkTip(talk, now), "not talking yet: tick to open the path in the port box");
    talk = Talk(true, true, "/dev/ttyUSB0", "/dev/ttyUSB0", At(0));
    // Open since At(0) and read at At(65000): the 65000 ms are shown as minutes plus seconds
    // padded to two digits, "1 min 05 s".
    EXPECT_EQ(TalkTip(talk, now), "talking to /dev/ttyUSB0 for 1 min 05 s");
    // Ticked but not open is a failed open; 65000 − 63000 = 2000 ms reads "2.0 s", one decimal
    // under a minute. Because path and device differ, the device follows in parentheses.
    talk = Talk(true, false, "COM1", "/dev/ttyS0", At(63000));
    EXPECT_EQ(TalkTip(talk, now),
              "COM1 (/dev/ttyS0) could not be opened, 2.0 s ago\nuntick and tick again to retry");
    // Unticking after the failure replaces both failure lines with the plain prompt.
    talk.ticked = false;
    EXPECT_EQ(TalkTip(talk, now), "not talking: tick to open the path in the port box");
}

// A path is bytes, and a name in Latin-1 is no UTF-8: each such byte reads as \xNN, once.
TEST(TalkTips, PathsReadAsTheirBytes) {
    // Each pair is a path's raw bytes and PathText's rendering of them. Well-formed printable
    // UTF-8 passes through, while any byte of a malformed sequence, a C0, DEL or C1 control, or a
    // bidirectional formatting character becomes \xNN in upper-case hex. In "\xE2\x82x", E2 opens
    // a three-byte sequence, 82 continues it and 'x' cuts it short, so E2 and 82 are escaped and x
    // is kept.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/mnt/caf\xE9/ttyS0", "/mnt/caf\\xE9/ttyS0"},          // Latin-1
        {"/mnt/caf\xC3\xA9/ttyS0", "/mnt/caf\xC3\xA9/ttyS0"},   // UTF-8
        {"/dev/\xF0\x9F\x94\x8C", "/dev/\xF0\x9F\x94\x8C"},     // beyond the first plane
        {"/dev/\xC3", "/dev/\\xC3"},                            // cut short
        {"/dev/\xE2\x82x", "/dev/\\xE2\\x82x"},                 // cut short inside
        {"/dev/\xC0\xAF", "/dev/\\xC0\\xAF"},                   // an overlong "/"
        {"/dev/\xED\xA0\x80", "/dev/\\xED\\xA0\\x80"},          // a surrogate
        {"/dev/\xF4\x90\x80\x80", "/dev/\\xF4\\x90\\x80\\x80"}, // past U+10FFFF
        {"a\tb\x7F", "a\\x09b\\x7F"},                           // control characters
        {"/dev/\xC2\x9B"
         "2J",
         "/dev/\\xC2\\x9B2J"},                // C1: a terminal's CSI
        {"/dev/\xC2\xA0x", "/dev/\xC2\xA0x"}, // U+00A0 is no control
        {"/dev/\xE2\x80\xAE"
         "0Sytt",
         "/dev/\\xE2\\x80\\xAE0Sytt"},                   // right-to-left override
        {"/dev/\xE2\x81\xA6x", "/dev/\\xE2\\x81\\xA6x"}, // left-to-right isolate
        {"", ""},
    };
    // The expected text doubles as the failure message, since the bytes alone say little.
    for (const auto &[bytes, want] : cases)
        EXPECT_EQ(PathText(bytes), want) << want;

    // The port box text gets the same escaping through PortTip.
    EXPECT_EQ(PortTip("/mnt/caf\xE9/ttyS0"), "/mnt/caf\\xE9/ttyS0");
    // TalkTip escapes the path in the talking line too; with path equal to device, the device is
    // not repeated.
    TalkState talk = Talk(true, true, "/mnt/caf\xE9/ttyS0", "/mnt/caf\xE9/ttyS0", At(0));
    EXPECT_EQ(TalkTip(talk, At(65000)), "talking to /mnt/caf\\xE9/ttyS0 for 1 min 05 s");
    // In the failure line as well, an equal path and device show once, escaped.
    talk = Talk(true, false, "com\xE9", "com\xE9", At(63000));
    EXPECT_EQ(TalkTip(talk, At(65000)),
              "com\\xE9 could not be opened, 2.0 s ago\nuntick and tick again to retry");
}

// The same port through a hang-up and back: what the tooltip says while the device is away and
// once it is talking again.
TEST(TalkTips, TalkTellsTheDeviceGoingAndComingBack) {
    const Moment now = At(65000);
    // The adapter line follows the talking line whenever an adapter is known.
    const auto talking = [] {
        TalkState t = Talk(true, true, "/dev/ttyUSB0", "/dev/ttyUSB0", At(0));
        t.adapter = "serial A50285BI (FTDI FT232R USB UART, 0403:6001)";
        return t;
    };
    // Same open talk with one hang-up; hungUp being set turns the tip into the hung-up lines even
    // though open stays true.
    const auto away = [&](int hungUpMs) {
        TalkState t = talking();
        t.hungUp = At(hungUpMs);
        // One hang-up reads "once", the default reopens reads "0 times", and the default
        // testStarted makes the test's age 65000 ms, "1 min 05 s".
        t.hangUps = 1;
        return t;
    };
    std::vector<TalkCase> cases;
    cases.push_back({"talking, adapter known", talking(),
                     "talking to /dev/ttyUSB0 for 1 min 05 s\n"
                     "adapter: serial A50285BI (FTDI FT232R USB UART, 0403:6001)"});
    // 65000 − 52600 = 12400 ms, shown as "12.4 s ago".
    cases.push_back({"just gone", away(52600),
                     "/dev/ttyUSB0 hung up 12.4 s ago\nwaiting for /dev/ttyUSB0 to come back\n"
                     "hung up once and came back 0 times since the test started 1 min 05 s ago"});
    // A device back but refused puts the refusal in place of the waiting line; the next try 68200
    // − 65000 = 3200 ms away reads "4 s", rounded up to whole seconds.
    TalkState refused = away(60000);
    refused.back = true;
    refused.refusal = "Permission denied";
    refused.nextTry = At(68200);
    cases.push_back({"back but refused", refused,
                     "/dev/ttyUSB0 hung up 5.0 s ago\n"
                     "/dev/ttyUSB0 is back but: Permission denied, trying again in 4 s\n"
                     "hung up once and came back 0 times since the test started 1 min 05 s ago"});
    // A next try only 150 ms away reads "at the next poll" instead of a count of seconds.
    refused.nextTry = At(65150);
    cases.push_back({"refused, due again", refused,
                     "/dev/ttyUSB0 hung up 5.0 s ago\n"
                     "/dev/ttyUSB0 is back but: Permission denied, trying again at the next poll\n"
                     "hung up once and came back 0 times since the test started 1 min 05 s ago"});
    // Back as another adapter, with no refusal set: the expected and the found adapter replace the
    // waiting line, followed by how to take it anyway.
    TalkState another = away(60000);
    another.back = true;
    another.adapter = "serial A50285BI (0403:6001)";
    another.another = "serial B7 (0403:6001)";
    // refusedTries is told on its own last line, after the counts.
    another.refusedTries = 2;
    cases.push_back({"another adapter", another,
                     "/dev/ttyUSB0 hung up 5.0 s ago\n/dev/ttyUSB0 is now another adapter: "
                     "serial B7 (0403:6001); expected serial A50285BI (0403:6001)\n"
                     "untick and tick again to take it on purpose\n"
                     "hung up once and came back 0 times since the test started 1 min 05 s ago\n"
                     "refused tries to open it again: 2"});
    // Ours is back under another kernel name: said where, never opened there.
    another.elsewhere = "/dev/ttyUSB1";
    // With the adapter seen under another kernel name, two lines come after the untick line: where
    // it is now with its by-id path, then how to talk to it there.
    another.elsewhereById = "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0";
    cases.push_back({"another adapter, ours elsewhere", another,
                     "/dev/ttyUSB0 hung up 5.0 s ago\n/dev/ttyUSB0 is now another adapter: "
                     "serial B7 (0403:6001); expected serial A50285BI (0403:6001)\n"
                     "untick and tick again to take it on purpose\n"
                     "the adapter serial A50285BI (0403:6001) is now /dev/ttyUSB1; its by-id path "
                     "is /dev/serial/by-id/usb-1a86_USB_Serial-if00-port0\n"
                     "to talk to it there, untick, type its path in the port box and tick again\n"
                     "hung up once and came back 0 times since the test started 1 min 05 s ago\n"
                     "refused tries to open it again: 2"});
    TalkState gone = away(60000);
    // Still away, with no by-id link: the where-now line omits the by-id part and names the full
    // adapter string from talking().
    gone.elsewhere = "/dev/ttyUSB1";
    cases.push_back({"gone, ours elsewhere without a by-id link", gone,
                     "/dev/ttyUSB0 hung up 5.0 s ago\nwaiting for /dev/ttyUSB0 to come back\n"
                     "the adapter serial A50285BI (FTDI FT232R USB UART, 0403:6001) is now "
                     "/dev/ttyUSB1\n"
                     "to talk to it there, untick, type its path in the port box and tick again\n"
                     "hung up once and came back 0 times since the test started 1 min 05 s ago"});
    // A look that does not answer: a file system that stalls.
    TalkState stalled = away(60000);
    // A look begun at 58800 ms has gone 6200 ms unanswered by now, so the tip adds the slow file
    // system line.
    stalled.lookingSince = At(58800);
    cases.push_back({"a look that has not answered", stalled,
                     "/dev/ttyUSB0 hung up 5.0 s ago\nwaiting for /dev/ttyUSB0 to come back\n"
                     "the look at /dev/ttyUSB0 has not answered for 6.2 s: its file system is "
                     "slow\n"
                     "hung up once and came back 0 times since the test started 1 min 05 s ago"});
    // A look begun 100 ms ago adds nothing.
    stalled.lookingSince = At(64900);
    cases.push_back({"a look of this poll", stalled,
                     "/dev/ttyUSB0 hung up 5.0 s ago\nwaiting for /dev/ttyUSB0 to come back\n"
                     "hung up once and came back 0 times since the test started 1 min 05 s ago"});
    // A pseudo-terminal by its number, or through a link left as it was: whatever holds that
    // number now may be another program's, with or without a device there at the moment.
    TalkState pts = Talk(true, true, "/dev/pts/7", "/dev/pts/7", At(0));
    // notByItself replaces the waiting or back line with the pseudo-terminal text, whether or not
    // the device is back (179) and even for a path outside /dev/pts (181).
    pts.hungUp = At(60000);
    pts.hangUps = 1;
    pts.notByItself = true;
    // Starts with a space so it follows the path directly.
    const std::string ptsLines =
        " is not opened again by itself\na pseudo-terminal's number goes to the next program "
        "that asks: tick Talk to open it again\n"
        "hung up once and came back 0 times since the test started 1 min 05 s ago";
    cases.push_back({"a pseudo-terminal's number, nothing there", pts,
                     "/dev/pts/7 hung up 5.0 s ago\n/dev/pts/7" + ptsLines});
    pts.back = true;
    cases.push_back({"a pseudo-terminal's number, given to another", pts,
                     "/dev/pts/7 hung up 5.0 s ago\n/dev/pts/7" + ptsLines});
    // The chained assignment gives path and device the same link path, so no device is shown in
    // parentheses.
    pts.path = pts.device = "/tmp/q/vrk0";
    cases.push_back(
        {"a link left as it was", pts, "/tmp/q/vrk0 hung up 5.0 s ago\n/tmp/q/vrk0" + ptsLines});
    TalkState back = talking();
    // With the adapter cleared there is no adapter line. talking() leaves hungUp unset, so this
    // reads as talking, timed from reopened (65000 − 52600 = 12.4 s) rather than from since.
    back.adapter = {};
    back.hangUps = back.reopens = 3;
    back.lastAway = milliseconds{1200};
    back.longestAway = milliseconds{4500};
    back.reopened = At(52600);
    cases.push_back({"back after three", back,
                     "talking to /dev/ttyUSB0 for 12.4 s\n"
                     "hung up 3 times and came back 3 times since the test started 1 min 05 s ago\n"
                     "away 1.2 s the last time, 4.5 s at most"});
    // A fresh hang-up 1000 ms ago with back false gives the waiting line; reopens stays 3 and the
    // away figures still show.
    TalkState fourth = back;
    fourth.hungUp = At(64000);
    fourth.hangUps = 4;
    fourth.back = false;
    cases.push_back({"away the fourth time", fourth,
                     "/dev/ttyUSB0 hung up 1.0 s ago\nwaiting for /dev/ttyUSB0 to come back\n"
                     "hung up 4 times and came back 3 times since the test started 1 min 05 s ago\n"
                     "away 1.2 s the last time, 4.5 s at most"});
    // A New test since the tick: the counts are the test's, the time talking the tick's.
    TalkState renewed = back;
    // The counts' line now measures from testStarted, 65000 − 55000 = 10.0 s, while the talking
    // time still comes from reopened.
    renewed.testStarted = At(55000);
    cases.push_back({"a new test since", renewed,
                     "talking to /dev/ttyUSB0 for 12.4 s\n"
                     "hung up 3 times and came back 3 times since the test started 10.0 s ago\n"
                     "away 1.2 s the last time, 4.5 s at most"});
    // Each failure is labelled with its case's name.
    for (const TalkCase &c : cases)
        EXPECT_EQ(TalkTip(c.talk, now), c.want) << c.name;
}

// The reasons the window works out from the file system, each after the lines it explains and
// only while it still holds: a refused tick's until the open succeeds or "Talk" is unticked, a
// device back but refused only while the quiet reopen is refused.
TEST(TalkTips, TheReasonsFollowWhatTheyExplain) {
    const Moment now = At(65000);
    // Ends with "\n" so a diagnosis follows on a line of its own.
    const std::string retry = " could not be opened, 2.0 s ago\nuntick and tick again to retry\n";
    // openDiagnosis is appended after the failed-open lines of a ticked but unopened state.
    const auto refused = [](std::string_view path, std::string_view why) {
        TalkState t = Talk(true, false, path, path, At(63000));
        t.openDiagnosis = why;
        return t;
    };
    std::vector<TalkCase> cases;
    const std::string_view spaced = "no such file: \"/dev/pts/6 \"\nit ends with a space; "
                                    "\"/dev/pts/6\" exists";
    // The trailing space is kept as typed, since PathText leaves a space unescaped.
    cases.push_back({"a path pasted with a space", refused("/dev/pts/6 ", spaced),
                     "/dev/pts/6 " + retry + std::string(spaced)});
    const std::string_view busy = "busy: \"/tmp/q/vrk0\" is held by process 4242 (quorvel), by "
                                  "its lock file \"/var/lock/LCK..pts_6\"";
    cases.push_back({"a line another process holds", refused("/tmp/q/vrk0", busy),
                     "/tmp/q/vrk0" + retry + std::string(busy)});
    const std::string_view fifo =
        "lock: \"/var/lock/LCK..pts_6\" is a FIFO, not a lock file, and keeps every program from "
        "locking \"/dev/pts/6\": whoever put it there must remove it";
    cases.push_back({"a FIFO where the lock goes", refused("/dev/pts/6", fifo),
                     "/dev/pts/6" + retry + std::string(fifo)});
    const std::string_view sparse = "lock: \"/var/lock/LCK..pts_6\" is a file of 3221225472 "
                                    "bytes, not a lock file, and keeps every program from "
                                    "locking \"/dev/pts/6\": whoever put it there must remove it";
    cases.push_back({"a sparse file where the lock goes", refused("/dev/pts/6", sparse),
                     "/dev/pts/6" + retry + std::string(sparse)});
    // The explicit length of 31 (10 + 1 + 20) keeps the NUL and what follows; a plain literal
    // would end at the NUL. The tip shows the NUL as \x00.
    const std::string_view nulPath("/dev/pts/6\0/../../etc/elsewhere", 31);
    const std::string_view nul = "the path holds a NUL byte: the system would take only the part "
                                 "before it, \"/dev/pts/6\", so it is not opened";
    cases.push_back({"a path holding a NUL", refused(nulPath, nul),
                     "/dev/pts/6\\x00/../../etc/elsewhere" + retry + std::string(nul)});
    // Unticking drops the open diagnosis along with the failure.
    TalkState unticked = refused("/dev/pts/6 ", spaced);
    unticked.ticked = false;
    cases.push_back(
        {"unticked since", unticked, "not talking: tick to open the path in the port box"});
    // Once open, the diagnosis goes too; since At(63000) gives "talking to /dev/pts/6 for 2.0 s".
    TalkState opened = refused("/dev/pts/6", spaced);
    opened.open = true;
    cases.push_back({"ticked again and open", opened, "talking to /dev/pts/6 for 2.0 s"});

    const std::string_view io = "I/O error: \"/tmp/q/vrk0\" has no working port behind it";
    TalkState back = Talk(true, true, "/tmp/q/vrk0", "/tmp/q/vrk0", At(0));
    back.hungUp = At(60000);
    back.hangUps = 1;
    back.back = true;
    back.refusal = "Input/output error";
    back.nextTry = At(65150);
    // reopenDiagnosis comes last, after the counts line, and only while the back device is
    // refused.
    back.reopenDiagnosis = io;
    const std::string away = "/tmp/q/vrk0 hung up 5.0 s ago\n";
    const std::string returns =
        "\nhung up once and came back 0 times since the test started 1 min 05 s ago";
    cases.push_back({"back but refused", back,
                     away +
                         "/tmp/q/vrk0 is back but: Input/output error, trying again at the "
                         "next poll" +
                         returns + "\n" + std::string(io)});
    // Gone again, the reason no longer holds and is not told.
    TalkState gone = back;
    gone.back = false;
    cases.push_back({"gone again", gone, away + "waiting for /tmp/q/vrk0 to come back" + returns});
    // Back with no refusal reads "opening it", without the diagnosis.
    TalkState opening = back;
    opening.refusal = {};
    cases.push_back(
        {"back and opening", opening, away + "/tmp/q/vrk0 is back: opening it" + returns});
    // Clearing hungUp makes this a talk again, timed from reopened (1.0 s), and reopens 1 reads
    // "once".
    TalkState reopened = back;
    reopened.hungUp.reset();
    reopened.reopens = 1;
    reopened.lastAway = reopened.longestAway = milliseconds{4000};
    reopened.reopened = At(64000);
    cases.push_back({"open again", reopened,
                     "talking to /tmp/q/vrk0 for 1.0 s\nhung up once and came back once since the "
                     "test started 1 min 05 s ago\naway 4.0 s the last time, 4.0 s at most"});
    for (const TalkCase &c : cases)
        EXPECT_EQ(TalkTip(c.talk, now), c.want) << c.name;
    // The window reads the file system for the reason only when the tip will tell it.
    EXPECT_TRUE(StillRefusedTold(back));
    TalkState notByItself = back;
    notByItself.notByItself = true;
    // Gone, opening, reopened and the pseudo-terminal text each leave the diagnosis out.
    for (const TalkState *t : {&gone, &opening, &reopened, &notByItself})
        EXPECT_FALSE(StillRefusedTold(*t));
}
