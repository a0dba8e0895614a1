// Parameters as the host sees them: storage, display texts, names, labels and properties.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "plugin/params/Parameters.h"
#include "support/TestHost.h"

using testhost::dispatch;
using testhost::Effect;

namespace {

float bits(uint32_t pattern) {
    float f;
    std::memcpy(&f, &pattern, sizeof f);
    return f;
}
float below(float x) {
    return std::nextafter(x, -std::numeric_limits<float>::infinity());
}
float above(float x) {
    return std::nextafter(x, std::numeric_limits<float>::infinity());
}
const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct DisplayCase {
    int32_t index;
    float value;
    const char* text;
};

// Stores the value in the current program first and then asks for the text, so the effect keeps
// the value afterwards. The buffer starts full of '#', which tells bytes the call wrote as zero
// from bytes it never reached.
std::string displayThroughHost(Effect& e, int32_t index, float value) {
    e->setParameter(e.get(), index, value);
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    dispatch(e.get(), effGetParamDisplay, index, 0, buffer);
    // Display texts are written as 9 bytes: zero-padded to 8, terminator in the ninth.
    EXPECT_EQ(buffer[8], '\0') << index << " " << value;
    EXPECT_EQ(buffer[9], '#') << "wrote past 9 bytes";
    // For "on", this checks bytes 2 to 8.
    for (std::size_t i = std::strlen(buffer); i < 9; ++i) {
        EXPECT_EQ(buffer[i], '\0') << "padding at " << i;
    }
    return buffer;
}

// The same text by the route that takes the value as an argument, with no setParameter before it.
std::string displayForValue(Effect& e, int32_t index, float value) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    e.ext().getParameterDisplayForValue(index, value, buffer);
    EXPECT_EQ(buffer[9], '#');
    return buffer;
}

} // namespace

TEST(ParameterDisplay, EveryChoiceAndThreshold) {
    // NaN fails every ordered or equality comparison, so its expected texts are those left when no
    // test matches: "off", "Guitar", "6th" and "B". On/Off is on at exactly 1.0 and already off
    // one float above it. Tone and Mix show ten times the value without limiting it, and a tiny
    // negative value must not show a minus sign.
    std::vector<DisplayCase> cases = {
        {kOnOff, 1.0f, "on"},
        {kOnOff, 0.99f, "off"},
        {kOnOff, 0.0f, "off"},
        {kOnOff, above(1.0f), "off"},
        {kOnOff, kNaN, "off"},
        {kGtBs, 1.0f, "Bass"},
        {kGtBs, 0.99f, "Guitar"},
        {kGtBs, kNaN, "Guitar"},
        {kScale, 0.0f, "-6th"},
        {kScale, 0.5f, "m3th"},
        {kScale, 0.9f, "5th"},
        {kScale, bits(0x3F666666), "5th"},
        {kScale, bits(0x3F666667), "6th"},
        {kScale, 1.0f, "6th"},
        {kScale, -0.25f, "-6th"},
        {kScale, 7.0f, "6th"},
        {kScale, kNaN, "6th"},
        {kKey, 0.0f, "C"},
        {kKey, 0.25f, "D#"},
        {kKey, 1.0f, "B"},
        {kKey, -1.0f, "C"},
        {kKey, kNaN, "B"},
        {kTone, 0.0f, " 0.00"},
        {kTone, 1.0f, " 10.00"},
        {kTone, 0.6f, " 6.00"},
        {kMix, 0.7f, " 7.00"},
        {kMix, -0.25f, "-2.50"},
        {kMix, 0.123f, " 1.23"},
        {kTone, 0.0004f, " 0.00"},
        {kTone, -0.0004f, " 0.00"},
        {kMix, -0.00049f, " 0.00"},
        {kMix, 99.9f, " 999.00"},
    };
    // Each Scale threshold and its neighbours on both sides.
    const char* scaleNames[10] = {"-6th", "-5th", "-4th", "-3th", "-m3th",
                                  "m3th", "3th",  "4th",  "5th",  "6th"};
    // Nine thresholds separate ten names, and a value equal to a threshold takes the upper name.
    // The last one is a single float above 0.9f, so 0.9f itself still reads "5th".
    const float scaleThresholds[9] = {
        0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, bits(0x3F666667)};
    for (int i = 0; i < 9; ++i) {
        cases.push_back({kScale, below(scaleThresholds[i]), scaleNames[i]});
        cases.push_back({kScale, scaleThresholds[i], scaleNames[i + 1]});
        cases.push_back({kScale, above(scaleThresholds[i]), scaleNames[i + 1]});
    }
    // Each Key step k/12 (as the float nearest to it, compared in double precision).
    const char* keyNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    for (int k = 1; k <= 11; ++k) {
        const double edge = k * (1.0 / 12.0);
        const float nearest = static_cast<float>(edge);
        // Picks the two adjacent floats around the edge, with low < edge <= high. For k = 6 the
        // edge is 0.5, which a float holds exactly: low is the float just below it and must read
        // "F", high is 0.5 itself and must read "F#".
        const float low = nearest < edge ? nearest : below(nearest);
        const float high = nearest < edge ? above(nearest) : nearest;
        cases.push_back({kKey, low, keyNames[k - 1]});
        cases.push_back({kKey, high, keyNames[k]});
        // The middle of the step below the edge; k = 1 gives about 0.042, well inside "C".
        cases.push_back({kKey, static_cast<float>((k - 0.5) / 12.0), keyNames[k - 1]});
    }

    Effect e;
    for (const DisplayCase& c : cases) {
        EXPECT_EQ(displayThroughHost(e, c.index, c.value), c.text)
            << "index " << c.index << " value " << c.value;
        EXPECT_EQ(displayForValue(e, c.index, c.value), c.text)
            << "index " << c.index << " value " << c.value;
    }
}

TEST(ParameterDisplay, ForValueChangesNothing) {
    Effect e;
    char buffer[16];
    e.ext().getParameterDisplayForValue(kScale, 0.0f, buffer);
    // The text asked for was that of 0.0, so a call that stored its argument would show up here or
    // in the program's own field.
    EXPECT_EQ(e->getParameter(e.get(), kScale), 0.6f);
    EXPECT_EQ(e.trelm().programs[0].scale, 0.6f);
    std::memset(buffer, '#', sizeof buffer);
    e.ext().getParameterDisplayForValue(6, 0.0f, buffer);
    e.ext().getParameterDisplayForValue(-1, 0.0f, buffer);
    EXPECT_EQ(buffer[0], '#') << "no text for an index outside 0..5";
    // Has no expectation of its own: returning from the call with a null buffer is the whole
    // check.
    e.ext().getParameterDisplayForValue(kMix, 0.5f, nullptr);
}

TEST(ParameterDisplay, AfterConstruction) {
    Effect e;
    // Scale starts at 0.6, exactly on its sixth threshold, and therefore reads "3th", the seventh
    // name.
    const char* expected[6] = {"on", "Guitar", "3th", "C", " 6.00", " 7.00"};
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(e.text(effGetParamDisplay, i), expected[i]) << i;
    }
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    dispatch(e.get(), effGetParamDisplay, 6, 0, buffer);
    EXPECT_EQ(buffer[0], '#');
}

TEST(ParameterNames, NamesAndLabels) {
    Effect e;
    const char* names[6] = {"On/Off", "Gt/Bs", "Scale", "Key", "Tone", "Mix"};
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(e.text(effGetParamName, i), names[i]);
        char label[16];
        // With the buffer filled beforehand, an empty label passes only if the call really writes
        // a terminator.
        std::memset(label, '#', sizeof label);
        dispatch(e.get(), effGetParamLabel, i, 0, label);
        EXPECT_STREQ(label, "") << i;
    }
    // 1 << 30 becomes 0 when multiplied by 4 in 32 bits, so a range check made only after such
    // scaling would let it through.
    for (int32_t bad : {6, -1, 1 << 30}) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        dispatch(e.get(), effGetParamName, bad, 0, buffer);
        dispatch(e.get(), effGetParamLabel, bad, 0, buffer);
        EXPECT_EQ(buffer[0], '#') << bad;
    }
}

TEST(ParameterProperties, RecordContents) {
    // The integer maxima are the last positions in the lists of ten scale names and twelve keys.
    // The two continuous parameters have a float step of 0.01 and no integer range.
    struct Expected {
        float stepFloat;
        int32_t flags;
        int32_t maxInteger;
        int32_t stepInteger;
    } expected[6] = {{0.0f, 1, 0, 0},  {0.0f, 1, 0, 0},  {0.0f, 2, 9, 1},
                     {0.0f, 2, 11, 1}, {0.01f, 4, 0, 0}, {0.01f, 4, 0, 0}};
    Effect e;
    for (int32_t index = 0; index < 6; ++index) {
        unsigned char buffer[200];
        // A non-zero fill separates bytes the call cleared from bytes it left alone, and the space
        // after the record exposes an overrun.
        std::memset(buffer, 0xA5, sizeof buffer);
        ASSERT_EQ(dispatch(e.get(), effGetParameterProperties, index, 0, buffer), 1);
        VstParameterProperties p;
        std::memcpy(&p, buffer, sizeof p);
        EXPECT_EQ(p.stepFloat, expected[index].stepFloat);
        EXPECT_EQ(p.flags, expected[index].flags);
        EXPECT_EQ(p.minInteger, 0);
        EXPECT_EQ(p.maxInteger, expected[index].maxInteger);
        EXPECT_EQ(p.stepInteger, expected[index].stepInteger);
        EXPECT_EQ(buffer[152], 1);
        // Every other byte of the 156 is cleared; nothing beyond is touched.
        for (std::size_t i = 0; i < 156; ++i) {
            // These are stepFloat, flags, maxInteger with stepInteger, and the single byte at 152.
            // minInteger lies in the gap at 80 to 83; it is expected to be 0, so it counts among
            // the cleared bytes.
            const bool written = i < 4 || (i >= 76 && i < 80) || (i >= 84 && i < 92) || i == 152;
            if (!written) {
                EXPECT_EQ(buffer[i], 0) << "byte " << i << " of index " << index;
            }
        }
        for (std::size_t i = 156; i < sizeof buffer; ++i) {
            EXPECT_EQ(buffer[i], 0xA5) << "byte " << i << " touched";
        }
    }
    unsigned char untouched[200];
    std::memset(untouched, 0xA5, sizeof untouched);
    EXPECT_EQ(dispatch(e.get(), effGetParameterProperties, 6, 0, untouched), 0);
    EXPECT_EQ(dispatch(e.get(), effGetParameterProperties, -1, 0, untouched), 0);
    EXPECT_EQ(untouched[0], 0xA5);
    // The index is valid here, so only the null pointer can cause the refusal, both through the
    // dispatcher and in the direct call below.
    EXPECT_EQ(dispatch(e.get(), effGetParameterProperties, 3, 0, nullptr), 0);
    EXPECT_FALSE(e.trelm().getParameterProperties(3, nullptr));
}

TEST(ParameterStorage, ValuesAreStoredUnchangedInTheCurrentProgram) {
    Effect e;
    // Values outside 0..1, an infinity, NaN and the smallest denormal: clamping, replacing or
    // flushing any of them to zero would change the bits.
    const float odd[] = {
        -0.25f, 1.5f, 1e30f, -std::numeric_limits<float>::infinity(), kNaN, bits(0x00000001)};
    for (float v : odd) {
        e->setParameter(e.get(), kTone, v);
        const float got = e->getParameter(e.get(), kTone);
        uint32_t a, b;
        // Bit patterns are compared because NaN is unequal even to itself.
        std::memcpy(&a, &v, 4);
        std::memcpy(&b, &got, 4);
        EXPECT_EQ(a, b);
    }

    // Index 6 changes nothing.
    e->setParameter(e.get(), 6, 0.123f);
    e->setParameter(e.get(), -1, 0.123f);
    // No parameter holds 0.123 at this point, so a write that landed on any of the six would be
    // seen.
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_NE(e->getParameter(e.get(), i), 0.123f);
    }

    // A change goes into whichever program is current.
    dispatch(e.get(), effSetProgram, 0, 5);
    e->setParameter(e.get(), kMix, 0.3f);
    EXPECT_EQ(e.trelm().programs[5].mix, 0.3f);
    EXPECT_EQ(e.trelm().programs[0].mix, 0.7f);
    // Program 2 still has the initial Mix; going back to 5 shows that the change stayed with its
    // program.
    e.ext().loadProgram(2);
    EXPECT_EQ(e->getParameter(e.get(), kMix), 0.7f);
    e.ext().loadProgram(5);
    EXPECT_EQ(e->getParameter(e.get(), kMix), 0.3f);
}

TEST(ParameterStorage, SetParameterWaitsForTheLock) {
    Effect e;
    Trelm& t = e.trelm();
    // The mutex, condition variable and two flags only sequence the threads of this test; the lock
    // being tested is paramLock.
    std::mutex m;
    std::condition_variable cv;
    bool locked = false;
    bool release = false;

    std::thread holder([&] {
        t.paramLock.enter();
        {
            std::lock_guard<std::mutex> g(m);
            locked = true;
        }
        cv.notify_all();
        std::unique_lock<std::mutex> g(m);
        // Waiting gives up m, which lets the main thread set release. The predicate covers
        // spurious wakeups and a release set before the wait begins.
        cv.wait(g, [&] { return release; });
        // Still holding paramLock: the setter cannot have stored its value.
        EXPECT_EQ(t.getParameter(kMix), 0.7f);
        t.paramLock.leave();
    });
    {
        std::unique_lock<std::mutex> g(m);
        // The setter may start only once paramLock is held; otherwise it could store 0.2 first and
        // the holder's check for 0.7 would fail.
        cv.wait(g, [&] { return locked; });
    }
    std::atomic<bool> setterStarted{false};
    std::thread setter([&] {
        setterStarted = true;
        e->setParameter(e.get(), kMix, 0.2f);
    });
    // The flag is raised just before the call, so it proves that the thread runs, not that it has
    // reached the lock; the yields below give it time to get there.
    while (!setterStarted) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 1000; ++i) {
        std::this_thread::yield(); // give a setter that ignored the lock every chance to store
    }
    {
        std::lock_guard<std::mutex> g(m);
        release = true;
    }
    cv.notify_all();
    setter.join();
    holder.join();
    // The blocked call must have been delayed, not dropped: its value is in place once both
    // threads have ended.
    EXPECT_EQ(t.getParameter(kMix), 0.2f);

    // Index 6 still takes and releases the lock: it waits for a holder too, and leaves the lock
    // free afterwards.
    t.setParameter(6, 1.0f);
    // Probes from another thread because a re-entrant lock would let the thread that still owns it
    // enter again, hiding a missing release.
    std::thread probe([&] {
        EXPECT_TRUE(t.paramLock.tryEnter());
        t.paramLock.leave();
    });
    probe.join();
}
