// SPDX-License-Identifier: Apache-2.0
#include "number_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>

TEST(FormatInt3, RightAlignedInThreeAndNeverCut) {
    const std::pair<long, const char *> cases[] = {
        {0, "  0"},       {3, "  3"},  {13, " 13"},  {255, "255"},   {512, "512"},
        {65535, "65535"}, {-1, " -1"}, {-42, "-42"}, {-512, "-512"},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(FormatInt3(value), text) << value;
}

TEST(FormatFixed41, RoundsTheExactValueHalfAwayFromZero) {
    const std::pair<double, const char *> cases[] = {
        {48.0, "48.0"},         {5.0, " 5.0"},     {-5.0, "-5.0"},   {0.0, " 0.0"},
        {48.25, "48.3"},        {1.25, " 1.3"},    {-4.25, "-4.3"},  {0.75, " 0.8"},
        {-0.75, "-0.8"},        {2.65, " 2.6"}, // 2.65 is held as 2.64999..., below the tie
        {0.15, " 0.1"},         {0.35, " 0.3"}, // likewise below
        {0.45, " 0.5"},                         // held as 0.450000000000000011..., above the tie
        {-0.04, "-0.0"},        {-0.0, "-0.0"},    {6.4, " 6.4"},    {2560.0 / 401, " 6.4"},
        {2560.0 / 512, " 5.0"}, {123.45, "123.5"}, {99.96, "100.0"}, {-123.4, "-123.4"},
        {1e6, "1000000.0"},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(FormatFixed41(value), text) << value;
}

TEST(FormatFixed41, IgnoresACommaLocale) {
    // A Qt program runs with the user's locale in force for the C library; the panel must not
    // turn "48.0" into "48,0" for an operator whose desktop is set to German.
    const char *locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"};
    const char *set = nullptr;
    for (const char *name : locales)
        if ((set = std::setlocale(LC_ALL, name)) != nullptr)
            break;
    if (!set || std::localeconv()->decimal_point[0] != ',')
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    EXPECT_EQ(FormatFixed41(48.25), "48.3") << set;
    EXPECT_EQ(FormatFixed41(-0.04), "-0.0");
    std::setlocale(LC_ALL, "C");
}

TEST(FormatMillivolts, RoundsFromTheMillivoltsSoEveryTieGoesAwayFromZero) {
    const std::pair<long, const char *> cases[] = {
        {48000, "48.0"}, {12000, "12.0"},   {5000, " 5.0"},  {-5000, "-5.0"}, {-5608, "-5.6"},
        {450, " 0.5"},   {5050, " 5.1"},    {48050, "48.1"}, {12450, "12.5"}, {-4250, "-4.3"},
        {-4249, "-4.2"}, {49, " 0.0"},      {50, " 0.1"},    {-40, "-0.0"},   {0, " 0.0"},
        {65535, "65.5"}, {-32768, "-32.8"}, {41999, "42.0"}, {55001, "55.0"},
    };
    for (const auto &[mv, text] : cases)
        EXPECT_EQ(FormatMillivolts(mv), text) << mv;
    // The ends of long: the most negative one has no magnitude in a long, nor has the largest
    // once 50 is added to round it.
    EXPECT_EQ(FormatMillivolts(LONG_MIN), "-9223372036854775.8");
    EXPECT_EQ(FormatMillivolts(LONG_MAX), "9223372036854775.8");
}
