// The effect as the maker's host meets it: factory, AEffect record, identity, programs and the
// extended interface.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "support/TestHost.h"

using testhost::dispatch;
using testhost::Effect;

// Host and effect share these records as raw memory, so every offset is part of the binary
// interface: a member that is added, moved or resized shifts all that follow it. With 8-byte
// pointers the layout includes alignment gaps, for example the 4 bytes of magic are padded so that
// dispatcher starts at 8, and flags at 56 is padded so that reserved1 starts at 64.
TEST(AEffectLayout, MatchesTheHostInterface) {
#if INTPTR_MAX == INT64_MAX
    EXPECT_EQ(sizeof(AEffect), 192u);
    EXPECT_EQ(offsetof(AEffect, magic), 0u);
    EXPECT_EQ(offsetof(AEffect, dispatcher), 8u);
    EXPECT_EQ(offsetof(AEffect, process), 16u);
    EXPECT_EQ(offsetof(AEffect, setParameter), 24u);
    EXPECT_EQ(offsetof(AEffect, getParameter), 32u);
    EXPECT_EQ(offsetof(AEffect, numPrograms), 40u);
    EXPECT_EQ(offsetof(AEffect, numParams), 44u);
    EXPECT_EQ(offsetof(AEffect, numInputs), 48u);
    EXPECT_EQ(offsetof(AEffect, numOutputs), 52u);
    EXPECT_EQ(offsetof(AEffect, flags), 56u);
    EXPECT_EQ(offsetof(AEffect, reserved1), 64u);
    EXPECT_EQ(offsetof(AEffect, reserved2), 72u);
    EXPECT_EQ(offsetof(AEffect, initialDelay), 80u);
    EXPECT_EQ(offsetof(AEffect, realQualities), 84u);
    EXPECT_EQ(offsetof(AEffect, offQualities), 88u);
    EXPECT_EQ(offsetof(AEffect, ioRatio), 92u);
    EXPECT_EQ(offsetof(AEffect, object), 96u);
    EXPECT_EQ(offsetof(AEffect, user), 104u);
    EXPECT_EQ(offsetof(AEffect, uniqueID), 112u);
    EXPECT_EQ(offsetof(AEffect, version), 116u);
    EXPECT_EQ(offsetof(AEffect, processReplacing), 120u);
    EXPECT_EQ(offsetof(AEffect, processDoubleReplacing), 128u);
    // The 192-byte total leaves 56 bytes from here to the end of the record.
    EXPECT_EQ(offsetof(AEffect, future), 136u);
#else
    // With 4-byte pointers the gaps vanish: the 22 members ahead of future take 88 bytes, and its
    // 56 bytes bring the total to 144.
    EXPECT_EQ(sizeof(AEffect), 144u);
#endif
    // Checked in both branches, because the size and offsets of this structure do not depend on
    // the pointer width.
    EXPECT_EQ(sizeof(VstParameterProperties), 156u);
    EXPECT_EQ(offsetof(VstParameterProperties, label), 12u);
    EXPECT_EQ(offsetof(VstParameterProperties, flags), 76u);
    EXPECT_EQ(offsetof(VstParameterProperties, maxInteger), 84u);
    EXPECT_EQ(offsetof(VstParameterProperties, stepInteger), 88u);
    EXPECT_EQ(offsetof(VstParameterProperties, propertiesFilled), 152u);
}

// Checks what a host reads straight from the record, without a dispatcher call, on an effect
// nobody has configured yet.
TEST(AEffectRecord, HoldsTheEffectIdentity) {
    Effect e;
    ASSERT_NE(e.get(), nullptr);
    EXPECT_EQ(e->magic, 0x56737450);
    EXPECT_EQ(e->numPrograms, 16);
    EXPECT_EQ(e->numParams, 6);
    EXPECT_EQ(e->numInputs, 1);
    EXPECT_EQ(e->numOutputs, 1);
    EXPECT_EQ(e->flags, 0x10 | 0x1000);
    EXPECT_EQ(e->ioRatio, 1.0f);
    EXPECT_EQ(e->uniqueID, 0x4D4E5054);
    EXPECT_EQ(e->version, 1);
    // The links must hold in both directions: the entry points receive just the record and need
    // object to reach the C++ effect, while the effect must return this same record.
    EXPECT_EQ(e->object, static_cast<void*>(&e.trelm()));
    EXPECT_EQ(e.trelm().getAeffect(), e.get());
    EXPECT_NE(e->dispatcher, nullptr);
    EXPECT_NE(e->process, nullptr);
    EXPECT_NE(e->setParameter, nullptr);
    EXPECT_NE(e->getParameter, nullptr);
    EXPECT_NE(e->processReplacing, nullptr);
    EXPECT_NE(e->processDoubleReplacing, nullptr);
    EXPECT_EQ(e->reserved1, 0);
    EXPECT_EQ(e->reserved2, 0);
    EXPECT_EQ(e->initialDelay, 0);
    EXPECT_EQ(e->user, nullptr);
    // The spare tail must be zeroed byte by byte, not left with whatever the allocation held.
    for (char c : e->future) {
        EXPECT_EQ(c, 0);
    }
}

TEST(Identity, TextRequests) {
    Effect e;
    struct Case {
        int32_t opcode;
        const char* text;
    } cases[] = {{effGetEffectName, "NEW TRELM"},
                 {effGetProductString, "NEW TRELM"},
                 {effGetVendorString, "Orvane Corporation"}};
    for (const Case& c : cases) {
        char buffer[64];
        // A buffer filled with 'x' has no zero byte, so the comparison cannot succeed on a
        // terminator that was already there.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(dispatch(e.get(), c.opcode, 0, 0, buffer), 1) << c.opcode;
        EXPECT_STREQ(buffer, c.text) << c.opcode;
        // A null buffer is refused without writing.
        EXPECT_EQ(dispatch(e.get(), c.opcode, 0, 0, nullptr), 0) << c.opcode;
    }
}

// Runs a table of requests against one effect. An answer of 0 is as binding as the others.
// Parameter 99 is reported as automatable although there are six parameters, so that index is not
// range-checked, and the total sample count is echoed back.
TEST(Identity, AnswersEveryCapabilityRequest) {
    Effect e;
    // Serves as the capability text for effCanDo and as a plain non-null pointer elsewhere, so
    // that a 0 in those rows cannot come from a null-pointer check.
    char text[256] = "receiveVstMidiEvent";
    struct Case {
        int32_t opcode;
        int32_t index;
        intptr_t value;
        void* ptr;
        intptr_t answer;
    } cases[] = {
        {effGetVendorVersion, 0, 0, nullptr, 1000},
        {effGetVstVersion, 0, 0, nullptr, 2400},
        {effGetPlugCategory, 0, 0, nullptr, 1},
        {effGetTailSize, 0, 0, nullptr, 0},
        {effCanDo, 0, 0, text, 0},
        {effCanBeAutomated, 0, 0, nullptr, 1},
        {effCanBeAutomated, 5, 0, nullptr, 1},
        {effCanBeAutomated, 99, 0, nullptr, 1},
        {effIdentify, 0, 0, nullptr, 0x4E764566},
        {effSetSpeakerArrangement, 0, 0, nullptr, 0},
        {effSetBypass, 0, 1, nullptr, 0},
        {effString2Parameter, 0, 0, text, 0},
        {effGetInputProperties, 0, 0, text, 0},
        {effGetOutputProperties, 0, 0, text, 0},
        {effProcessVarIo, 0, 0, text, 0},
        {effOfflineNotify, 0, 0, nullptr, 0},
        {effOfflinePrepare, 0, 0, nullptr, 0},
        {effOfflineRun, 0, 0, nullptr, 0},
        {effSetPanLaw, 0, 0, nullptr, 0},
        {effSetProcessPrecision, 0, 1, nullptr, 0},
        {effBeginSetProgram, 0, 0, nullptr, 0},
        {effEndSetProgram, 0, 0, nullptr, 0},
        {effHasMidiProgramsChanged, 0, 0, nullptr, 0},
        {effGetMidiKeyName, 0, 0, text, 0},
        {effProcessEvents, 0, 0, text, 0},
        {effVendorSpecific, 1, 2, text, 0},
        {effGetMidiProgramName, 0, 0, text, 0},
        {effGetMidiProgramCategory, 0, 0, text, 0},
        {effShellGetNextPlugin, 0, 0, text, 0},
        {effStartProcess, 0, 0, nullptr, 0},
        {effStopProcess, 0, 0, nullptr, 0},
        {effBeginLoadBank, 0, 0, text, 0},
        {effBeginLoadProgram, 0, 0, text, 0},
        {effGetNumMidiInputChannels, 0, 0, nullptr, 0},
        {effGetNumMidiOutputChannels, 0, 0, nullptr, 0},
        {effGetChunk, 0, 0, text, 0},
        {effSetChunk, 0, 0, text, 0},
        {effGetCurrentMidiProgram, 0, 0, text, -1},
        {effSetTotalSampleToProcess, 0, 4096, nullptr, 4096},
        {effSetTotalSampleToProcess, 0, 123456789, nullptr, 123456789},
        {effEditGetRect, 0, 0, text, 0},
        {effEditOpen, 0, 0, nullptr, 0},
        {effEditIdle, 0, 0, nullptr, 0},
        {80, 0, 0, nullptr, 0},
        {1234, 0, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dispatch(e.get(), c.opcode, c.index, c.value, c.ptr), c.answer)
            << "opcode " << c.opcode;
    }
}

TEST(Identity, SpeakerArrangementIsClearedAndRefused) {
    Effect e;
    int dummy = 0;
    // Both start out non-null, so finding null afterwards proves that the effect wrote to them.
    // The address of one travels in the value argument and the address of the other in the pointer
    // argument.
    void* input = &dummy;
    void* output = &dummy;
    EXPECT_EQ(
        dispatch(e.get(), effGetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&input), &output),
        0);
    EXPECT_EQ(input, nullptr);
    EXPECT_EQ(output, nullptr);
    // With neither address given there is nothing to clear, and the request must still return 0
    // without dereferencing anything.
    EXPECT_EQ(dispatch(e.get(), effGetSpeakerArrangement, 0, 0, nullptr), 0);
}

// The number is added when the current program's name is asked for: index 0 gives "Init 1", index
// 4 gives "Init 5". It is not part of the stored name.
TEST(Programs, NamesAreNumberedWhileDefault) {
    Effect e;
    EXPECT_EQ(e.text(effGetProgramName), "Init 1");
    dispatch(e.get(), effSetProgram, 0, 4);
    EXPECT_EQ(dispatch(e.get(), effGetProgram), 4);
    EXPECT_EQ(e.text(effGetProgramName), "Init 5");
    dispatch(e.get(), effSetProgram, 0, 15);
    EXPECT_EQ(e.text(effGetProgramName), "Init 16");

    // Any difference from "Init" shows the name unchanged; "Init" again is numbered again.
    for (const char* name : {"init", "Init ", "Inits", "Lead"}) {
        char buffer[24];
        vstStrncpy(buffer, name, sizeof buffer);
        dispatch(e.get(), effSetProgramName, 0, 0, buffer);
        EXPECT_EQ(e.text(effGetProgramName), name);
    }
    // Program 15 is still current after the loop, so restoring the exact name brings back the
    // number 16.
    char init[24] = "Init";
    dispatch(e.get(), effSetProgramName, 0, 0, init);
    EXPECT_EQ(e.text(effGetProgramName), "Init 16");
}

TEST(Programs, LongNamesAreCutTo23Characters) {
    Effect e;
    char longName[64];
    std::memset(longName, 'a', sizeof longName);
    // The last 'a' becomes the terminator, so 63 characters go in. The 23 that come back fill a
    // 24-byte buffer together with their own terminator.
    longName[63] = '\0';
    dispatch(e.get(), effSetProgramName, 0, 0, longName);
    EXPECT_EQ(e.text(effGetProgramName), std::string(23, 'a'));
}

TEST(Programs, IndexedNamesAreNotNumbered) {
    Effect e;
    char renamed[24] = "Bass drive";
    // The program change has to come first, because effSetProgramName takes no index here and
    // renames whichever program is current.
    dispatch(e.get(), effSetProgram, 0, 2);
    dispatch(e.get(), effSetProgramName, 0, 0, renamed);

    struct Case {
        int32_t index;
        intptr_t answer;
        const char* name;
    } cases[] = {{3, 1, "Init"},   {0, 1, "Init"},   {2, 1, "Bass drive"}, {15, 1, "Init"},
                 {16, 0, nullptr}, {-1, 0, nullptr}, {1000, 0, nullptr}};
    for (const Case& c : cases) {
        char buffer[24];
        // The '#' fill makes a write visible: a refused index must leave the first byte as it was.
        std::memset(buffer, '#', sizeof buffer);
        // The value argument 7 must not influence the result. The lookup returns the stored name,
        // so index 3 gives "Init" where the current-program request would give "Init 4".
        EXPECT_EQ(dispatch(e.get(), effGetProgramNameIndexed, c.index, 7, buffer), c.answer)
            << c.index;
        if (c.name != nullptr) {
            EXPECT_STREQ(buffer, c.name);
        } else {
            EXPECT_EQ(buffer[0], '#') << "nothing written for index " << c.index;
        }
    }
    EXPECT_EQ(dispatch(e.get(), effGetProgramNameIndexed, 0, 0, nullptr), 0);
}

TEST(Programs, InvalidProgramIndexesChangeNothing) {
    Effect e;
    // Starting from 3 exposes both a reset to 0 and a clamp to 15.
    dispatch(e.get(), effSetProgram, 0, 3);
    // The low 32 bits of 1 << 40 are all zero, so an index narrowed to 32 bits before its range
    // check would pass as program 0.
    for (intptr_t bad : {intptr_t{16}, intptr_t{-1}, intptr_t{1} << 40}) {
        dispatch(e.get(), effSetProgram, 0, bad);
        EXPECT_EQ(dispatch(e.get(), effGetProgram), 3);
    }
    // 0.25 differs from the default Mix of 0.7, so loading an untouched program by mistake would
    // show up below.
    e.ext().setParameter(kMix, 0.25f);
    for (int32_t bad : {16, -1, -1000}) {
        e.ext().loadProgram(bad);
        EXPECT_EQ(dispatch(e.get(), effGetProgram), 3);
        EXPECT_EQ(e->getParameter(e.get(), kMix), 0.25f);
    }
}

TEST(Programs, HostProgramChangeMovesOnlyTheIndexLoadProgramApplies) {
    Effect e;
    // Give program 7 its own values, then return to program 0 through loadProgram.
    e.ext().loadProgram(7);
    // Each value differs from the default of the same parameter, so a single one that is wrongly
    // applied or lost is noticed. They land in program 7 because loadProgram has just made it
    // current.
    const float values7[6] = {0.0f, 1.0f, 0.15f, 0.5f, 0.2f, 0.9f};
    for (int32_t i = 0; i < 6; ++i) {
        e->setParameter(e.get(), i, values7[i]);
    }
    e.ext().loadProgram(0);
    const float defaults[6] = {1.0f, 0.0f, 0.6f, 0.0f, 0.6f, 0.7f};
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(e->getParameter(e.get(), i), defaults[i]) << i;
    }

    // From here the index says 7 while the live values are still those of program 0.
    dispatch(e.get(), effSetProgram, 0, 7);
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(e->getParameter(e.get(), i), defaults[i]) << "program change applies nothing";
    }
    // Program 7 is already the current index, so loadProgram must not return early when the index
    // is unchanged. The check also shows that the earlier program change did not overwrite program
    // 7 with the live values.
    e.ext().loadProgram(7);
    EXPECT_EQ(dispatch(e.get(), effGetProgram), 7);
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(e->getParameter(e.get(), i), values7[i]) << i;
    }
}

TEST(Programs, ValuesAfterConstruction) {
    Effect e;
    const float expected[6] = {1.0f, 0.0f, 0.6f, 0.0f, 0.6f, 0.7f};
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(e->getParameter(e.get(), i), expected[i]) << i;
    }
    // Indexes outside the range answer 0. Clamping would be caught, since parameter 5 holds 0.7
    // and parameter 0 holds 1.0.
    EXPECT_EQ(e->getParameter(e.get(), 6), 0.0f);
    EXPECT_EQ(e->getParameter(e.get(), -1), 0.0f);
    for (int32_t p = 0; p < 16; ++p) {
        char name[kProgramNameSize];
        // Reads the stored name directly, bypassing the dispatcher, which is why no number
        // appears.
        e.trelm().programs[p].name.get(name);
        EXPECT_STREQ(name, "Init");
    }
}

TEST(ExtendedInterface, FixedAnswers) {
    Effect e;
    EXPECT_EQ(e.ext().getExtensionValue(), 1);
    EXPECT_EQ(e.ext().reservedQuery(), -1);
    // The argument must leave no trace: both fields and the answer stay as they were.
    e.ext().reservedNotify(42);
    EXPECT_EQ(e.ext().extensionReserved, 0);
    EXPECT_EQ(e.ext().extensionValue, 1);
    EXPECT_EQ(e.ext().getExtensionValue(), 1);
}

TEST(ExtendedInterface, AttachesTheNoteResolver) {
    struct Resolver : NoteResolver {
        void resolve(float) override {}
    } resolver;
    // Declared after the resolver, so the effect is destroyed first and never outlives the object
    // it points to.
    Effect e;
    EXPECT_EQ(static_cast<NoteResolver*>(e.trelm().noteResolver), nullptr);
    e.ext().setNoteResolver(&resolver);
    EXPECT_EQ(static_cast<NoteResolver*>(e.trelm().noteResolver), &resolver);
    e.ext().setNoteResolver(nullptr);
    EXPECT_EQ(static_cast<NoteResolver*>(e.trelm().noteResolver), nullptr);
}

TEST(Lifecycle, ResumeBeforeSetUpDoesNothing) {
    testhost::resetLog();
    Effect e;
    // Creating the effect already calls the host, so the count is taken here and only later calls
    // would fail the comparison.
    const int callsAfterFactory = testhost::log().calls;
    dispatch(e.get(), effMainsChanged, 0, 1);
    dispatch(e.get(), effMainsChanged, 0, 0);
    EXPECT_EQ(testhost::log().calls, callsAfterFactory) << "resume issues no host call";
    // No sample rate has been announced, so switching the mains on and off must leave the rate at
    // its initial -1.
    EXPECT_EQ(e.trelm().engineRate, -1.0);
}

TEST(Factory, OneVersionQueryAndNoOtherHostCall) {
    testhost::resetLog();
    Orv_TypeIF* facade = getinterface(testhost::hostCallback);
    ASSERT_NE(facade, nullptr);
    ASSERT_NE(facade->effect, nullptr);
    // A total of one call together with one version call means that the factory asked nothing
    // else.
    EXPECT_EQ(testhost::log().calls, 1);
    EXPECT_EQ(testhost::log().versionCalls, 1);
    // Saved before the facade is deleted: deleting the facade does not release the effect, so
    // effClose must do that.
    AEffect* effect = facade->effect;
    delete facade;
    dispatch(effect, effClose);
}

TEST(Factory, HostWithoutVersionGetsNothing) {
    // A function of a local class cannot use the automatic variables around it, so the counter is
    // static. It is reset on the next line because a static keeps its value if the test is
    // repeated in one process.
    static int calls = 0;
    calls = 0;
    struct Local {
        static intptr_t host(AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                             float opt) {
            ++calls;
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(opcode, audioMasterVersion);
            EXPECT_EQ(index, 0);
            EXPECT_EQ(value, 0);
            EXPECT_EQ(ptr, nullptr);
            EXPECT_EQ(opt, 0.0f);
            // Version 0 is what makes the factory give up and return null, after exactly this one
            // query.
            return 0;
        }
    };
    EXPECT_EQ(getinterface(&Local::host), nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(getinterface(nullptr), nullptr);
}

TEST(Factory, TwoCallsGiveIndependentEffects) {
    Effect a;
    Effect b;
    ASSERT_NE(a.get(), b.get());
    ASSERT_NE(a->object, b->object);
    a->setParameter(a.get(), kMix, 0.1f);
    char name[24] = "Only A";
    // The rename hits program 0 of a before a moves on to program 9. Program 0 of b must still
    // read "Init 1", which a bank shared by both effects would not allow.
    dispatch(a.get(), effSetProgramName, 0, 0, name);
    dispatch(a.get(), effSetProgram, 0, 9);
    EXPECT_EQ(b->getParameter(b.get(), kMix), 0.7f);
    EXPECT_EQ(b.text(effGetProgramName), "Init 1");
    EXPECT_EQ(dispatch(b.get(), effGetProgram), 0);
}

TEST(Factory, EffectOutlivesItsInterfaceObjectAndCloseDeletesIt) {
    Orv_TypeIF* facade = getinterface(testhost::hostCallback);
    ASSERT_NE(facade, nullptr);
    AEffect* effect = facade->effect;
    delete facade;
    // The record and its entry points must keep working with the facade gone.
    effect->setParameter(effect, kScale, 0.35f);
    EXPECT_EQ(effect->getParameter(effect, kScale), 0.35f);
    char buffer[24];
    dispatch(effect, effGetProgramName, 0, 0, buffer);
    EXPECT_STREQ(buffer, "Init 1");
    // Close deletes the effect; the sanitizer build catches a leak or a double free.
    EXPECT_EQ(dispatch(effect, effClose), 0);
}

TEST(Dispatcher, NullTextPointersAreRefused) {
    Effect e;
    for (int32_t opcode :
         {effSetProgramName, effGetProgramName, effGetParamLabel, effGetParamDisplay,
          effGetParamName, effCanDo, effGetParameterProperties, effGetProgramNameIndexed}) {
        // Index 0 is valid for the indexed requests, so it cannot be the reason for the refusal.
        EXPECT_EQ(dispatch(e.get(), opcode, 0, 0, nullptr), 0) << opcode;
    }
    EXPECT_EQ(e.text(effGetProgramName), "Init 1");
}

TEST(Dispatcher, EntryPointsIgnoreARecordWithoutEffect) {
    Effect e;
    // Clearing object in a copy leaves the real record linked to its effect.
    AEffect copy = *e.get();
    copy.object = nullptr;
    // The same request answers 1000 on an intact record, so 0 shows that the entry point stopped
    // early. Likewise parameter 0 would read 1.0 by default, not 0.
    EXPECT_EQ(copy.dispatcher(&copy, effGetVendorVersion, 0, 0, nullptr, 0.0f), 0);
    copy.setParameter(&copy, 0, 0.5f);
    EXPECT_EQ(copy.getParameter(&copy, 0), 0.0f);
    EXPECT_EQ(copy.dispatcher(nullptr, effGetVendorVersion, 0, 0, nullptr, 0.0f), 0);
}
