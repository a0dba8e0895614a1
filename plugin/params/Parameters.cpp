#include "plugin/params/Parameters.h"

#include "engine/ChoiceIndex.h"

#include <cmath>
#include <cstring>

const char* const kScaleNames[10] = {"-6th", "-5th", "-4th", "-3th", "-m3th",
                                     "m3th", "3th",  "4th",  "5th",  "6th"};
const char* const kKeyNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
const char* const kParameterNames[kNumParams] = {"On/Off", "Gt/Bs", "Scale", "Key", "Tone", "Mix"};

namespace {

bool validIndex(int32_t index) {
    return static_cast<uint32_t>(index) < kNumParams;
}

// Copies a choice text with an 8-byte limit, zero-padded, and terminates it in the ninth byte.
void writeChoiceText(char* text, const char* choice) {
    std::strncpy(text, choice, kVstMaxParamStrLen);
    text[kVstMaxParamStrLen] = '\0';
}

} // namespace

Relaxed<float>& programField(TrelmProgram& program, int32_t index) {
    switch (index) {
    case kOnOff:
        return program.onOff;
    case kGtBs:
        return program.gtBs;
    case kScale:
        return program.scale;
    case kKey:
        return program.key;
    case kTone:
        return program.tone;
    default:
        return program.mix;
    }
}

Relaxed<float>& liveField(Trelm& effect, int32_t index) {
    switch (index) {
    case kOnOff:
        return effect.liveOnOff;
    case kGtBs:
        return effect.liveGtBs;
    case kScale:
        return effect.liveScale;
    case kKey:
        return effect.liveKey;
    case kTone:
        return effect.liveTone;
    default:
        return effect.liveMix;
    }
}

void parameterDisplay(const Trelm& effect, int32_t index, float value, char* text) {
    if (text == nullptr || !validIndex(index)) {
        return;
    }
    switch (index) {
    case kOnOff:
        writeChoiceText(text, value == 1.0f ? "on" : "off");
        break;
    case kGtBs:
        writeChoiceText(text, value == 1.0f ? "Bass" : "Guitar");
        break;
    case kScale:
        writeChoiceText(text, kScaleNames[scaleIndexFor(value)]);
        break;
    case kKey:
        writeChoiceText(text, kKeyNames[keyIndexFor(value, effect.keyStep)]);
        break;
    default: // Tone and Mix show the value times ten with two decimals.
        float2string(value * 10.0f, text, static_cast<int32_t>(kVstMaxParamStrLen));
        break;
    }
}

// Parameter operations of the effect -------------------------------------------------------------

void Trelm::setParameter(int32_t index, float value) {
    ScopedParamLock hold(paramLock);
    if (validIndex(index)) {
        programField(currentProgram(), index) = value;
        liveField(*this, index) = value;
    }
}

float Trelm::getParameter(int32_t index) {
    return validIndex(index) ? static_cast<float>(liveField(*this, index)) : 0.0f;
}

void Trelm::getParameterName(int32_t index, char* text) {
    if (text != nullptr && validIndex(index)) {
        vstStrncpy(text, kParameterNames[index], kVstMaxParamStrLen + 1);
    }
}

void Trelm::getParameterLabel(int32_t index, char* text) {
    // No parameter has a unit. Index 1 gets the empty text as well, so the host never reads back
    // whatever its buffer held.
    if (text != nullptr && validIndex(index)) {
        text[0] = '\0';
    }
}

void Trelm::getParameterDisplay(int32_t index, char* text) {
    if (validIndex(index)) {
        parameterDisplay(*this, index, liveField(*this, index), text);
    }
}

void Trelm::getParameterDisplayForValue(int32_t index, float value, char* text) {
    parameterDisplay(*this, index, value, text);
}

bool Trelm::canParameterBeAutomated(int32_t /*index*/) {
    return true;
}

// The record is filled here and copied out: the maker's host passes 156 bytes and reads the
// trailing propertiesFilled byte, a generic host passes the published 152-byte record, of which
// not one byte more may be written.
bool Trelm::getParameterProperties(int32_t index, VstParameterProperties* properties) {
    if (properties == nullptr || !validIndex(index)) {
        return false;
    }
    VstParameterProperties record;
    std::memset(&record, 0, sizeof record);
    switch (index) {
    case kOnOff:
    case kGtBs:
        record.flags = kVstParameterIsSwitch;
        break;
    case kScale:
    case kKey:
        record.flags = kVstParameterUsesIntegerMinMax;
        break;
    default:
        record.flags = kVstParameterUsesFloatStep;
        break;
    }
    getParameterLabel(index, record.label);
    if (index == kScale || index == kKey) {
        record.minInteger = 0;
        record.maxInteger = (index == kScale ? scaleChoices : keyChoices) - 1;
        record.stepInteger = 1;
    }
    if (index == kTone || index == kMix) {
        record.stepFloat = 0.01f;
    }
    std::size_t size = kPublishedParameterPropertiesSize;
    if (!genericHost) {
        record.propertiesFilled = 1;
        size = kParameterPropertiesSize;
    }
    std::memcpy(properties, &record, size);
    return true;
}
