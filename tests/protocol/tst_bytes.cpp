// SPDX-License-Identifier: Apache-2.0
#include "short_string.h"
#include "u_bytes.h"

#include "byte_list.h"

#include <gtest/gtest.h>

#include <string>

TEST(BytesToWordAndSmallInt, ReadLittleEndianAndIgnoreFurtherBytes) {
    struct Case {
        std::string bytes;
        int word;
        int smallInt;
    };
    const Case cases[] = {
        {Bytes({0x00, 0x00}), 0, 0},
        {Bytes({0x00, 0x02}), 512, 512},
        {Bytes({0x80, 0xBB}), 48000, 48000 - 65536},
        {Bytes({0xFF, 0xFF}), 65535, -1},
        {Bytes({0xFF, 0x7F}), 32767, 32767},
        {Bytes({0x00, 0x80}), 32768, -32768},
        {Bytes({0x18, 0xEA}), 59928, -5608},
        {Bytes({0x34, 0x12, 0xFF, 0xFF}), 0x1234, 0x1234},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(BytesToWord(c.bytes), c.word) << BytesToDecText(c.bytes, 2);
        EXPECT_EQ(BytesToSmallInt(c.bytes), c.smallInt) << BytesToDecText(c.bytes, 2);
    }
}

TEST(BytesToDecText, ThreeDigitsAndAColonPerByte) {
    struct Case {
        std::string bytes;
        int n;
        std::string text;
    };
    const Case cases[] = {
        {Bytes({0x10, 0xC0, 0xC1}), 3, "016:192:193:"},
        {Bytes({0, 7, 255}), 3, "000:007:255:"},
        {Bytes({0, 7, 255}), 2, "000:007:"},
        {Bytes({0, 7, 255}), 0, ""},
        {Bytes({0, 7, 255}), -1, ""},
        {Bytes({0x80, 0x00, 0x02, 0x80, 0xBB, 0xE0, 0x2E, 0x88, 0x13, 0x78, 0xEC, 0x00, 0x00}), 13,
         "128:000:002:128:187:224:046:136:019:120:236:000:000:"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BytesToDecText(c.bytes, c.n), c.text);
}

TEST(ShortString, KeepsTheFirst255Bytes) {
    const std::string long300(300, 'x');
    ShortString s(long300);
    EXPECT_EQ(s.size(), 255u);
    s = std::string("\x01\x00\x02", 3);
    EXPECT_EQ(s.size(), 3u) << "an embedded zero byte is a byte like any other";
    EXPECT_EQ(s[1], 0);
}

TEST(CutText255, NeverSplitsACharacter) {
    EXPECT_EQ(CutText255(std::string(300, 'a')).size(), 255u);
    EXPECT_EQ(CutText255("/dev/ttyS0"), "/dev/ttyS0");
    // 254 ASCII bytes then a two-byte character straddling the limit: the character goes.
    const std::string straddling = std::string(254, 'a') + "\xC3\xA9";
    EXPECT_EQ(CutText255(straddling), std::string(254, 'a'));
    const std::string fitting = std::string(253, 'a') + "\xC3\xA9" + "b";
    EXPECT_EQ(CutText255(fitting), std::string(253, 'a') + "\xC3\xA9");
    const std::string fourBytes = std::string(252, 'a') + "\xF0\x9F\x94\x8C";
    EXPECT_EQ(CutText255(fourBytes), std::string(252, 'a'));
}

TEST(CutText255, KeepsBytesThatAreNotUtf8UpToTheLimit) {
    // Continuation bytes with no lead close enough to start a character (a character has at
    // most four bytes) straddle nothing: the cut stays at 255 instead of backing off over them.
    const std::string strays[] = {
        std::string(300, '\x80'),
        std::string(248, 'a') + "\xD4" + std::string(20, '\xA7'),
        // A whole character, then a stray byte at the limit: the character stays.
        std::string(253, 'a') + "\xC3\xA9" + std::string(5, '\xA9'),
        // Lead bytes that UTF-8 never uses start no character, whatever follows them.
        std::string(254, 'a') + "\xC0\x80",
        std::string(253, 'a') + "\xF5\x80\x80\x80",
    };
    for (const std::string &text : strays)
        EXPECT_EQ(CutText255(text), text.substr(0, 255)) << text.size();
}
