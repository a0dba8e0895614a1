#include <cmath>
#include <cstring>

#include "plugin/params/Parameters.h"

namespace {

constexpr int kColumns = 8; // sign, digits, point and decimals together

// Copies `src` into `text` with at most maxLen characters, zero-padded, terminated at maxLen.
void copyLimited(char* text, const char* src, int32_t maxLen) {
    std::strncpy(text, src, static_cast<std::size_t>(maxLen));
    text[maxLen] = '\0';
}

} // namespace

void float2string(float value, char* text, int32_t maxLen) {
    if (text == nullptr || maxLen < 0) {
        return;
    }

    // Nudge by half a hundredth away from zero so that the truncating digit loop rounds.
    if (std::fabs(value) < 0.005f) {
        value = 0.0f;
    } else if (value < 0.0f) {
        value -= 0.005f;
    } else {
        value += 0.005f;
    }

    double v = value;
    const bool negative = v < 0.0;
    if (negative) {
        v = -v;
    }

    // Beyond what eight columns can show without dropping a leading digit (a million and above),
    // and for values that are not numbers, the text says so instead.
    if (!(v < 1000000.0)) {
        copyLimited(text, "Huge!", maxLen);
        return;
    }

    // Integer digits, right to left.
    char digits[kColumns];
    int digitCount = 0;
    int columns = 3; // sign column, point and the first digit
    double integerPart = std::floor(v);
    digits[digitCount++] = static_cast<char>('0' + static_cast<int>(std::fmod(integerPart, 10.0)));
    integerPart *= 0.1;
    while (integerPart >= 1.0 && columns < kColumns) {
        digits[digitCount++] =
            static_cast<char>('0' + static_cast<int>(std::fmod(integerPart, 10.0)));
        integerPart *= 0.1;
        ++columns;
    }

    char out[kColumns + 1];
    int pos = 0;
    out[pos++] = negative ? '-' : ' ';
    while (digitCount > 0) {
        out[pos++] = digits[--digitCount];
    }
    out[pos++] = '.';

    // Decimals, right to left: hundredths then tenths. When only one column is left, the tenths
    // digit takes it, so no digit ever stands in the wrong decimal place.
    const int decimalsLeft = kColumns - columns;
    if (decimalsLeft > 0) {
        double m = std::fmod(v, 1.0) * 100.0;
        char decimals[2];
        int formed = 0;
        if (decimalsLeft < 2) {
            m *= 0.1;
        }
        while (formed < 2 && columns < kColumns) {
            decimals[formed++] =
                m <= 0.0 ? '0' : static_cast<char>('0' + static_cast<int>(std::fmod(m, 10.0)));
            m *= 0.1;
            ++columns;
        }
        while (formed > 0) {
            out[pos++] = decimals[--formed];
        }
    }
    out[pos] = '\0';
    copyLimited(text, out, maxLen);
}
