// Out of memory at set-up: whichever allocation fails, in the factory, at a sample-rate or a
// block-size announcement, nothing throws across the host's entry points, nothing leaks (the
// sanitizer build checks), and the effect then passes audio through dry until an announcement
// succeeds. Allocations are made to fail on demand by replacing the global operator new.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "support/AllocationHooks.h"
#include "support/EngineHarness.h"
#include "support/TestHost.h"

namespace {
// While armed, the allocation numbered `failAt` (counting from 0) and every later one fails.
thread_local bool armed = false;
thread_local long failAt = 0;
thread_local long seen = 0;
} // namespace

bool trelm_test::onAllocation() {
    if (!armed) {
        return true;
    }
    return seen++ < failAt;
}

namespace {

// Runs `body` with the allocation numbered `at` failing, and every one after it; answers whether
// any allocation failed.
template <typename F> bool failingFrom(long at, F&& body) {
    failAt = at;
    seen = 0;
    armed = true;
    body();
    armed = false;
    return seen > at;
}

// Whether the effect passes a tone through unchanged (dry) or harmonizes it.
bool passesDry(AEffect* e) {
    const std::vector<double> in = harness::harmonicTone(220.0, 48000.0, 0.1);
    std::vector<double> out(in.size());
    double* ins[1] = {const_cast<double*>(in.data())};
    double* outs[1] = {out.data()};
    e->processDoubleReplacing(e, ins, outs, static_cast<int32_t>(in.size()));
    return out == in;
}

TEST(SetUpOutOfMemory, FactoryAnswersNullOrAWholeEffect) {
    for (long at = 0;; ++at) {
        Orv_TypeIF* facade = nullptr;
        const bool failed = failingFrom(at, [&] {
            EXPECT_NO_THROW(facade = getinterface(testhost::hostCallback)) << "allocation " << at;
        });
        if (facade != nullptr) {
            ASSERT_NE(facade->effect, nullptr);
            testhost::dispatch(facade->effect, effClose);
            deleteThroughTable(facade);
        }
        if (!failed) {
            EXPECT_NE(facade, nullptr);
            break;
        }
    }
}

TEST(SetUpOutOfMemory, AnnouncementsNeverThrowAndLeaveTheEffectDryOrWhole) {
    enum class Step { kRate, kBlockSize };
    for (Step step : {Step::kRate, Step::kBlockSize}) {
        for (long at = 0;; ++at) {
            SCOPED_TRACE(::testing::Message() << (step == Step::kRate ? "rate" : "block size")
                                              << ", allocation " << at << " fails");
            testhost::Effect fx;
            AEffect* e = fx.get();
            ASSERT_NE(e, nullptr);
            testhost::dispatch(e, effSetBlockSize, 0, 512);
            testhost::dispatch(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
            const bool failed = failingFrom(at, [&] {
                EXPECT_NO_THROW(
                    step == Step::kRate
                        ? testhost::dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f)
                        : testhost::dispatch(e, effSetBlockSize, 0, 1024));
            });
            if (!failed) {
                EXPECT_FALSE(passesDry(e)) << "a whole set-up harmonizes";
                break;
            }
            const Trelm& t = fx.trelm();
            if (step == Step::kRate) {
                // A failed rate leaves no engine: dry, and the next announcement builds.
                EXPECT_TRUE(passesDry(e));
                testhost::dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
            } else {
                // A failed block size keeps the buffers that stood.
                EXPECT_EQ(t.blockCapacity, 512);
            }
            EXPECT_FALSE(passesDry(e)) << "the effect recovers at the next announcement";
        }
    }
}

} // namespace
