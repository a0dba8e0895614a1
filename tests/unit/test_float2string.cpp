// The number formatter of the Tone and Mix displays.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "plugin/params/Parameters.h"

namespace {
// The buffer is filled with '#' first, so a byte that float2string did not write can be told from
// one it did. Both checks index from maxLen, which must therefore lie between 0 and 30 for this
// 32-byte buffer.
std::string format(float value, int32_t maxLen = 8) {
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    float2string(value, buffer, maxLen);
    EXPECT_EQ(buffer[maxLen], '\0') << "terminator at maxLen";
    EXPECT_EQ(buffer[maxLen + 1], '#') << "nothing written past maxLen";
    return buffer;
}
} // namespace

// The sign follows the rounded value: -0.0049 rounds to zero and shows a blank in the sign column,
// while -0.01 keeps its minus.
TEST(Float2String, RoundsToTwoDecimalsWithASignColumn) {
    struct Case {
        float value;
        const char* text;
    } cases[] = {
        {6.0f, " 6.00"},        {10.0f, " 10.00"},    {1.23f, " 1.23"},     {-2.5f, "-2.50"},
        {0.0f, " 0.00"},        {0.0049f, " 0.00"},   {-0.0049f, " 0.00"},  {-0.0f, " 0.00"},
        {0.016f, " 0.02"},      {1.999f, " 2.00"},    {1.994f, " 1.99"},    {0.1f, " 0.10"},
        {9.99f, " 9.99"},       {-0.01f, "-0.01"},    {123.45f, " 123.45"}, {1234.56f, " 1234.56"},
        {9999.99f, " 9999.99"}, {-999.5f, "-999.50"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format(c.value), c.text) << c.value;
    }
}

TEST(Float2String, FourIntegerDigitsFillEightColumns) {
    EXPECT_EQ(format(1234.0f), " 1234.00");
    EXPECT_EQ(format(-1234.0f), "-1234.00");
    // One sign column, four digits, the point and two decimals make exactly eight.
    EXPECT_EQ(format(1234.0f).size(), 8u);
}

TEST(Float2String, LargeValuesNeverShowADigitInTheWrongPlace) {
    // Five integer digits leave room for the tenths only; six for none.
    EXPECT_EQ(format(12345.0f), " 12345.0");
    EXPECT_EQ(format(12345.5f), " 12345.5");
    // With two decimals this would be "-12345.25", nine characters, so the last digit falls away
    // at maxLen 8.
    EXPECT_EQ(format(-12345.25f), "-12345.2");
    EXPECT_EQ(format(123456.0f), " 123456.");
    EXPECT_EQ(format(999999.0f), " 999999.");
    // From a million on not every integer digit fits: the text says so.
    for (float v : {1000000.0f, -1000000.0f, 99999999.0f, 1e9f, -1e30f,
                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(format(v), "Huge!") << v;
    }
}

TEST(Float2String, CutsToMaxLen) {
    EXPECT_EQ(format(1234.56f, 5), " 1234");
    EXPECT_EQ(format(6.0f, 3), " 6.");
    EXPECT_EQ(format(6.0f, 0), "");
    // The overflow text obeys maxLen as well.
    EXPECT_EQ(format(1e9f, 3), "Hug");
    char buffer[4] = {'#', '#', '#', '#'};
    float2string(1.0f, buffer, -1);
    EXPECT_EQ(buffer[0], '#') << "a negative maxLen writes nothing";
    // A null buffer has nothing to compare afterwards; the call only has to return.
    float2string(1.0f, nullptr, 8);
}
