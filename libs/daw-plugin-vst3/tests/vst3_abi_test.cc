/*
 * Checks the hand-written VST3 declarations against the published binary interface: interface ids
 * byte for byte, constant values, and the vtable slot of chosen virtual methods. Ids are rendered
 * as 32 hex digits and compared in the byte layout used outside Windows. Slots are read from
 * Itanium member-function pointers, so that test only builds where this representation holds.
 * Every table row carries a name, which is streamed into the failure so a mismatch says which
 * entry differs.
 */
#include "daw/plugin_vst3/vst3_abi.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "daw/plugin_vst3/vst3_text.h"

namespace daw::vst3 {
namespace {

// Renders the 16 bytes as 32 hex digits through the class-id formatter; e.g. the words 0x01020304
// to 0x0D0E0F10 give 0102030405060708090A0B0C0D0E0F10.
std::string hex(const Uid& uid) {
  return class_id_hex(uid.tuid());
}

// The published ids, written as the interface documents them, in the byte order that holds
// outside Windows (each 32-bit word with its most significant byte first).
TEST(Vst3Abi, InterfaceIdsMatchThePublishedValues) {
  // name only labels a failing row.
  struct Case {
    const char* name;
    Uid iid;
    const char* bytes;
  };
  const Case cases[] = {
      {"FUnknown", FUnknown::iid, "0000000000000000C000000000000046"},
      {"IPluginBase", IPluginBase::iid, "22888DDB156E45AE8358B34808190625"},
      {"IPluginFactory", IPluginFactory::iid, "7A4D811C52114A1FAED9D2EE0B43BF9F"},
      {"IPluginFactory2", IPluginFactory2::iid, "0007B650F24B4C0BA464EDB9F00B2ABB"},
      {"IPluginFactory3", IPluginFactory3::iid, "4555A2ABC1234E579B12291036878931"},
      {"IComponent", IComponent::iid, "E831FF31F2D54301928EBBEE25697802"},
      {"IAudioProcessor", IAudioProcessor::iid, "42043F99B7DA453CA569E79D9AAEC33D"},
      {"IEditController", IEditController::iid, "DCD7BBE37742448DA874AACC979C759E"},
      {"IConnectionPoint", IConnectionPoint::iid, "70A4156F6E6E4026989148BFAA60D8D1"},
      {"IMidiMapping", IMidiMapping::iid, "DF0FF9F749B74669B63AB7327ADBF5E5"},
      {"IPlugView", IPlugView::iid, "5BC32507D06049EAA6151B522B755B29"},
      {"IPlugViewContentScaleSupport", IPlugViewContentScaleSupport::iid,
       "65ED96908AC445258AADEF7A72EA703F"},
      {"IPlugFrame", IPlugFrame::iid, "367FAF01AFA946938D4DA2A0ED0882A3"},
      {"IHostApplication", IHostApplication::iid, "58E595CCDB2D49698B6AAF8C36A664E5"},
      {"IComponentHandler", IComponentHandler::iid, "93A0BEA30BD045DB8E890B0CC1E46AC6"},
      {"IBStream", IBStream::iid, "C3BF6EA2309947529B6BF9901EE33E9B"},
      {"IParameterChanges", IParameterChanges::iid, "A47796630BB64A56B44384A8466FEB9D"},
      {"IParamValueQueue", IParamValueQueue::iid, "01263A18ED074F6F98C9D3564686F9BA"},
      {"IEventList", IEventList::iid, "3A2C4214346349FEB2C4F397B9695A44"},
      {"IMessage", IMessage::iid, "936F033BC6C047DBBB0882F813C1E613"},
      {"IAttributeList", IAttributeList::iid, "1E5F0AEBCC7F4533A254401138AD5EE4"},
      {"IRunLoop", IRunLoop::iid, "18C3536697764F1A9C5B83857A871389"},
      {"IEventHandler", IEventHandler::iid, "561E65C913A0496F813A2C35654D7983"},
      {"ITimerHandler", ITimerHandler::iid, "10BDD94F41424774821FAD8FECA72CA9"},
  };
  // Each id is compared as a whole string; a single swapped byte fails the row.
  for (const Case& c : cases)
    EXPECT_EQ(hex(c.iid), c.bytes) << c.name;
  // FUnknown's id begins with its first word's bytes in order, not Windows' swapped form.
  EXPECT_EQ(hex(Uid::from_words(0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10)),
            "0102030405060708090A0B0C0D0E0F10");
}

// Result codes, flags and enum values compared with their published numbers. long long holds both
// the negative kNoInterface and unsigned values such as 0xFFFFFFFF without changing them, and
// several names share a value, e.g. kResultOk and kResultTrue are both 0.
TEST(Vst3Abi, ConstantsHaveTheirNonWindowsValues) {
  struct Case {
    const char* name;
    long long value;
    long long published;
  };
  const Case cases[] = {
      {"kNoInterface", kNoInterface, -1},
      {"kResultOk", kResultOk, 0},
      {"kResultTrue", kResultTrue, 0},
      {"kResultFalse", kResultFalse, 1},
      {"kInvalidArgument", kInvalidArgument, 2},
      {"kNotImplemented", kNotImplemented, 3},
      {"kInternalError", kInternalError, 4},
      {"kNotInitialized", kNotInitialized, 5},
      {"kOutOfMemory", kOutOfMemory, 6},
      {"kReloadComponent", kReloadComponent, 1},
      {"kIoChanged", kIoChanged, 2},
      {"kParamValuesChanged", kParamValuesChanged, 4},
      {"kLatencyChanged", kLatencyChanged, 8},
      {"kParamTitlesChanged", kParamTitlesChanged, 16},
      {"kMidiCCAssignmentChanged", kMidiCCAssignmentChanged, 32},
      {"kAudio", kAudio, 0},
      {"kEvent", kEvent, 1},
      {"kInput", kInput, 0},
      {"kOutput", kOutput, 1},
      {"kMain", kMain, 0},
      {"kAux", kAux, 1},
      {"kDefaultActive", BusInfo::kDefaultActive, 1},
      {"kRealtime", kRealtime, 0},
      {"kOffline", kOffline, 2},
      {"kSample32", kSample32, 0},
      {"kSample64", kSample64, 1},
      {"kCanAutomate", ParameterInfo::kCanAutomate, 1},
      {"kIsBypass", ParameterInfo::kIsBypass, 1 << 16},
      {"kNoteOnEvent", Event::kNoteOnEvent, 0},
      {"kNoteOffEvent", Event::kNoteOffEvent, 1},
      {"kDataEvent", Event::kDataEvent, 2},
      {"kPolyPressureEvent", Event::kPolyPressureEvent, 3},
      {"kLegacyMIDICCOutEvent", Event::kLegacyMIDICCOutEvent, 65535},
      {"kPlaying", ProcessContext::kPlaying, 2},
      {"kTempoValid", ProcessContext::kTempoValid, 1 << 10},
      {"kTimeSigValid", ProcessContext::kTimeSigValid, 1 << 13},
      {"kStereo", static_cast<long long>(kStereo), 3},
      {"kSpeakerM", static_cast<long long>(kSpeakerM), 1 << 19},
      {"kAfterTouch", kAfterTouch, 128},
      {"kPitchBend", kPitchBend, 129},
      {"kCtrlProgramChange", kCtrlProgramChange, 130},
      {"kManyInstances", PClassInfo::kManyInstances, 0x7FFFFFFF},
      {"kNoParamId", kNoParamId, 0xFFFFFFFF},
      {"kInfiniteTail", kInfiniteTail, 0xFFFFFFFF},
  };
  // Each row is checked separately, so one wrong constant does not hide the others.
  for (const Case& c : cases)
    EXPECT_EQ(c.value, c.published) << c.name;
  // Factories and views report these as text, so the exact strings matter; class_of compares
  // categories by string.
  EXPECT_STREQ(kVstAudioEffectClass, "Audio Module Class");
  EXPECT_STREQ(kVstComponentControllerClass, "Component Controller Class");
  EXPECT_STREQ(kPlatformTypeX11EmbedWindowID, "X11EmbedWindowID");
}

// The slot of a virtual function in its table, read from the Itanium ABI's member pointer
// (one more than the byte offset into the table).
template <typename F>
std::ptrdiff_t slot(F member) {
  // Under this ABI a pointer to a virtual member function is two words; the check stops the build
  // where the layout differs.
  static_assert(sizeof(F) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t words[2];
  // Copying the bytes out reads the representation without casting the member pointer itself.
  std::memcpy(words, &member, sizeof(words));
  // The first word is one more than the byte offset of the vtable entry; e.g. with 8-byte pointers
  // a first word of 17 gives (17 - 1) / 8 = slot 2.
  return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// Slots count from 0 over the whole table, inherited methods included, so FUnknown's methods fill
// 0 to 2 and each derived interface continues after its base; e.g. IPluginBase::terminate sits at
// 4.
TEST(Vst3Abi, VirtualFunctionsSitInThePublishedSlots) {
  struct Case {
    const char* name;
    std::ptrdiff_t slot;
    std::ptrdiff_t published;
  };
  const Case cases[] = {
      {"FUnknown::queryInterface", slot(&FUnknown::queryInterface), 0},
      {"FUnknown::release", slot(&FUnknown::release), 2},
      {"IPluginBase::terminate", slot(&IPluginBase::terminate), 4},
      {"IPluginFactory::createInstance", slot(&IPluginFactory::createInstance), 6},
      {"IPluginFactory2::getClassInfo2", slot(&IPluginFactory2::getClassInfo2), 7},
      {"IPluginFactory3::setHostContext", slot(&IPluginFactory3::setHostContext), 9},
      {"IComponent::getControllerClassId", slot(&IComponent::getControllerClassId), 5},
      {"IComponent::setActive", slot(&IComponent::setActive), 11},
      {"IComponent::getState", slot(&IComponent::getState), 13},
      {"IAudioProcessor::setupProcessing", slot(&IAudioProcessor::setupProcessing), 7},
      {"IAudioProcessor::process", slot(&IAudioProcessor::process), 9},
      {"IAudioProcessor::getTailSamples", slot(&IAudioProcessor::getTailSamples), 10},
      {"IEditController::setComponentState", slot(&IEditController::setComponentState), 5},
      {"IEditController::getParamNormalized", slot(&IEditController::getParamNormalized), 14},
      {"IEditController::createView", slot(&IEditController::createView), 17},
      {"IPlugView::checkSizeConstraint", slot(&IPlugView::checkSizeConstraint), 14},
      {"IAttributeList::getBinary", slot(&IAttributeList::getBinary), 10},
      {"IBStream::tell", slot(&IBStream::tell), 6},
      {"IRunLoop::unregisterTimer", slot(&IRunLoop::unregisterTimer), 6},
      {"IComponentHandler::restartComponent", slot(&IComponentHandler::restartComponent), 6},
      {"IParamValueQueue::addPoint", slot(&IParamValueQueue::addPoint), 6},
      {"IEventList::addEvent", slot(&IEventList::addEvent), 5},
  };
  // A wrong slot means the host would call a different method of the plug-in.
  for (const Case& c : cases)
    EXPECT_EQ(c.slot, c.published) << c.name;
}

}  // namespace
}  // namespace daw::vst3
