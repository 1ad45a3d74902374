/*
 * Declares, without implementing any of them, the C++ shapes through which host and plug-in call
 * each other across the module boundary. Every interface descends from FUnknown through single
 * inheritance, so each table starts with FUnknown's three slots and a derived interface appends
 * its own slots after its base's. Each interface carries a compile-time Uid built by
 * Uid::from_words, and Uid::matches compares it with the raw 16 bytes a TUID argument carries.
 * Structures are plain aggregates that one side fills and the other reads. The static_asserts at
 * the end stop the build if any size or offset moves from the figures written there.
 */
#pragma once

// Our declarations of the published VST3 binary interface as it stands on 64-bit Linux:
// every interface the host calls or offers, each with its complete virtual-function order
// (slots we never call included, since a missing one shifts every later slot), the interface
// ids in the non-Windows byte order, the structures with their exact layouts (checked below
// with static_assert), the non-Windows result codes and the Linux module entry points.
//
// Names follow the published interface so that its documentation reads directly against
// this file. Interfaces have no virtual destructor: objects are released through release(),
// and a destructor slot would shift the table.
//
// Structures use the platform's natural alignment (the interface packs structures only on
// Windows and macOS).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace daw::vst3 {

// --- basic types -------------------------------------------------------------------------

using int8 = char;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using TBool = uint8;
using char8 = char;
using char16 = char16_t;
using TChar = char16;
using String128 = TChar[128];
using FIDString = const char8*;
using TUID = int8[16];
using tresult = int32;

// Result codes outside Windows (Windows uses COM's HRESULT values instead).
inline constexpr tresult kNoInterface = -1;
// kResultOk is 0 and every other code here is non-zero, so a tresult read as a truth value is
// inverted. Test for success by comparing with kResultOk, never with a bare if (result).
inline constexpr tresult kResultOk = 0;
// The same value as kResultOk, so a call that answers yes or no returns 0 for yes and kResultFalse
// (1) for no.
inline constexpr tresult kResultTrue = kResultOk;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
// The host's own ParamValueQueue::addPoint returns this, so a plug-in cannot add points to the
// host's input queues.
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;

// An interface or class id. Outside Windows the four 32-bit words of its written form are
// stored one after the other, each with its most significant byte first.
struct Uid {
  // The 16 bytes laid out exactly as a TUID argument holds them, so comparing ids is a plain byte
  // comparison.
  std::array<uint8, 16> bytes{};

  // Worked example with made-up words: from_words(0x11223344, 0x55667788, ...) gives bytes 0x11,
  // 0x22, 0x33, 0x44, 0x55 and so on. The function is constexpr, so every iid below is computed by
  // the compiler.
  static constexpr Uid from_words(uint32 l1, uint32 l2, uint32 l3, uint32 l4) {
    Uid uid;
    const uint32 words[4] = {l1, l2, l3, l4};
    for (std::size_t w = 0; w < 4; ++w) {
      for (std::size_t b = 0; b < 4; ++b) {
        // Byte b of word w is taken from the most significant end: b = 0 shifts by 24 and b = 3 by
        // 0, and the cast keeps only the low 8 bits.
        uid.bytes[w * 4 + b] = static_cast<uint8>(words[w] >> (24 - 8 * b));
      }
    }
    return uid;
  }
  // The id as the 16 bytes a TUID parameter carries.
  const int8* tuid() const { return reinterpret_cast<const int8*>(bytes.data()); }
  // A null pointer gives false; otherwise exactly 16 bytes are read from tuid_bytes, so the caller
  // must pass a full id.
  bool matches(const int8* tuid_bytes) const {
    return tuid_bytes != nullptr && std::memcmp(tuid_bytes, bytes.data(), bytes.size()) == 0;
  }
  // Compares two Uid values in C++ code; matches is for a raw TUID that arrives through an
  // interface call.
  constexpr bool operator==(const Uid&) const = default;
};

// --- FUnknown ----------------------------------------------------------------------------

class FUnknown {
 public:
  // Slot 0 of every table. A TUID parameter decays to a pointer to 16 chars, and obj receives the
  // interface pointer.
  virtual tresult queryInterface(const TUID interface_id, void** obj) = 0;
  // Slots 1 and 2 are reference counting. Objects are released through them, which is why no
  // interface here has a virtual destructor.
  virtual uint32 addRef() = 0;
  virtual uint32 release() = 0;
  // Each iid is a static member, so it takes no space in an object and adds no slot; the size
  // checks at the end confirm an interface is one pointer.
  static constexpr Uid iid = Uid::from_words(0x00000000, 0x00000000, 0xC0000000, 0x00000046);

 protected:
  // Protected and non-virtual: code that holds an interface pointer cannot delete through it (the
  // compiler rejects the attempt), and no destructor slot enters the table.
  ~FUnknown() = default;
};

// Derives from FUnknown, so initialize and terminate are slots 3 and 4 of every interface built on
// it, IComponent and IEditController included.
class IPluginBase : public FUnknown {
 public:
  virtual tresult initialize(FUnknown* context) = 0;
  virtual tresult terminate() = 0;
  static constexpr Uid iid = Uid::from_words(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);

 protected:
  ~IPluginBase() = default;
};

// --- factory -----------------------------------------------------------------------------

struct PFactoryInfo {
  // Single bits, combined with |; the int32 underlying type matches the flags field below.
  enum FactoryFlags : int32 {
    kNoFlags = 0,
    kClassesDiscardable = 1 << 0,
    kLicenseCheck = 1 << 1,
    kComponentNonDiscardable = 1 << 3,
    kUnicode = 1 << 4,
  };
  // Array lengths in bytes. The layout check gives vendor 64 bytes at 0, url 256 at 64, email 128
  // at 320 and flags at 448, which makes 452 in total.
  static constexpr int32 kURLSize = 256;
  static constexpr int32 kEmailSize = 128;
  static constexpr int32 kNameSize = 64;

  char8 vendor[kNameSize];
  char8 url[kURLSize];
  char8 email[kEmailSize];
  int32 flags;
};

// cid 16 + cardinality 4 + category 32 + name 64 = 116 bytes. Every member is 1- or 4-byte aligned
// and each lands on a multiple of 4, so there is no padding.
struct PClassInfo {
  // The largest int32 value.
  static constexpr int32 kManyInstances = 0x7FFFFFFF;
  static constexpr int32 kCategorySize = 32;
  static constexpr int32 kNameSize = 64;

  TUID cid;
  int32 cardinality;
  char8 category[kCategorySize];
  char8 name[kNameSize];
};

// Repeats PClassInfo's first four fields at the same offsets (0, 16, 20, 52) and appends the class
// flags, the subcategories and three 64-byte strings, for 440 bytes.
struct PClassInfo2 {
  static constexpr int32 kCategorySize = 32;
  static constexpr int32 kNameSize = 64;
  static constexpr int32 kSubCategoriesSize = 128;
  static constexpr int32 kVendorSize = 64;
  static constexpr int32 kVersionSize = 64;

  TUID cid;
  int32 cardinality;
  char8 category[kCategorySize];
  char8 name[kNameSize];
  // Sits at 116, right after name; 116 is already a multiple of 4, so no padding comes before it.
  uint32 classFlags;
  char8 subCategories[kSubCategoriesSize];
  char8 vendor[kVendorSize];
  char8 version[kVersionSize];
  char8 sdkVersion[kVersionSize];
};

// Same fields as PClassInfo2, but name, vendor, version and sdkVersion are char16, which doubles
// each of them. name runs from 52 to 52 + 128 = 180, and the total is 696 instead of 440.
struct PClassInfoW {
  static constexpr int32 kCategorySize = 32;
  static constexpr int32 kNameSize = 64;
  static constexpr int32 kSubCategoriesSize = 128;
  static constexpr int32 kVendorSize = 64;
  static constexpr int32 kVersionSize = 64;

  TUID cid;
  int32 cardinality;
  char8 category[kCategorySize];
  char16 name[kNameSize];
  uint32 classFlags;
  char8 subCategories[kSubCategoriesSize];
  char16 vendor[kVendorSize];
  char16 version[kVersionSize];
  char16 sdkVersion[kVersionSize];
};

// Slots 3 to 6, after FUnknown's three.
class IPluginFactory : public FUnknown {
 public:
  virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
  virtual int32 countClasses() = 0;
  virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
  // The ids are FIDString, a const char pointer, so Uid::tuid() (const int8*, also const char*)
  // can be passed for either one without a cast.
  virtual tresult createInstance(FIDString cid, FIDString interface_id, void** obj) = 0;
  static constexpr Uid iid = Uid::from_words(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);

 protected:
  ~IPluginFactory() = default;
};

// Single inheritance puts getClassInfo2 at slot 7, after createInstance, so an object answering
// for this iid must also provide the whole IPluginFactory table.
class IPluginFactory2 : public IPluginFactory {
 public:
  virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;
  static constexpr Uid iid = Uid::from_words(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);

 protected:
  ~IPluginFactory2() = default;
};

// getClassInfoUnicode is slot 8 and setHostContext slot 9.
class IPluginFactory3 : public IPluginFactory2 {
 public:
  virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
  virtual tresult setHostContext(FUnknown* context) = 0;
  static constexpr Uid iid = Uid::from_words(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);

 protected:
  ~IPluginFactory3() = default;
};

// Class categories.
inline constexpr const char8* kVstAudioEffectClass = "Audio Module Class";
inline constexpr const char8* kVstComponentControllerClass = "Component Controller Class";

// Module entry points of a Linux module ("ModuleEntry", "ModuleExit", "GetPluginFactory").
using ModuleEntryFunc = bool (*)(void* shared_library_handle);
using ModuleExitFunc = bool (*)();
using GetFactoryProc = IPluginFactory* (*)();

// --- streams and attributes ---------------------------------------------------------------

class IBStream : public FUnknown {
 public:
  // seek takes the mode as a plain int32, so these enumerators pass without a cast. They measure
  // pos from the start, the current position and the end.
  enum IStreamSeekMode : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };
  // buffer is non-const for write as well as read, so a const source must be cast when it is
  // written.
  virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
  virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
  virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
  virtual tresult tell(int64* pos) = 0;
  static constexpr Uid iid = Uid::from_words(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);

 protected:
  ~IBStream() = default;
};

using AttrID = const char8*;

// A store of typed values under C-string keys (AttrID); every getter writes its value through a
// reference or a caller's buffer.
class IAttributeList : public FUnknown {
 public:
  virtual tresult setInt(AttrID id, int64 value) = 0;
  virtual tresult getInt(AttrID id, int64& value) = 0;
  virtual tresult setFloat(AttrID id, double value) = 0;
  virtual tresult getFloat(AttrID id, double& value) = 0;
  virtual tresult setString(AttrID id, const TChar* string) = 0;
  // sizeInBytes counts bytes, not characters: a String128 buffer is 128 × 2 = 256 bytes.
  virtual tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
  virtual tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
  virtual tresult getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;
  static constexpr Uid iid = Uid::from_words(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);

 protected:
  ~IAttributeList() = default;
};

// An id string plus an attribute list; it travels through IConnectionPoint::notify.
class IMessage : public FUnknown {
 public:
  virtual FIDString getMessageID() = 0;
  virtual void setMessageID(FIDString id) = 0;
  virtual IAttributeList* getAttributes() = 0;
  static constexpr Uid iid = Uid::from_words(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);

 protected:
  ~IMessage() = default;
};

// Each side of a pair offers this interface; connect gives one side the other's pointer.
class IConnectionPoint : public FUnknown {
 public:
  virtual tresult connect(IConnectionPoint* other) = 0;
  virtual tresult disconnect(IConnectionPoint* other) = 0;
  virtual tresult notify(IMessage* message) = 0;
  static constexpr Uid iid = Uid::from_words(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);

 protected:
  ~IConnectionPoint() = default;
};

// --- host application ----------------------------------------------------------------------

class IHostApplication : public FUnknown {
 public:
  // A String128 parameter decays to TChar*, so the callee writes into the caller's buffer of 128
  // char16 units.
  virtual tresult getName(String128 name) = 0;
  // Unlike IPluginFactory::createInstance, both ids here are TUID; they decay to char pointers
  // just the same.
  virtual tresult createInstance(TUID cid, TUID interface_id, void** obj) = 0;
  static constexpr Uid iid = Uid::from_words(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);

 protected:
  ~IHostApplication() = default;
};

// --- component ---------------------------------------------------------------------------

using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using SpeakerArrangement = uint64;

// Each enum's underlying type is the matching alias, so its values go straight into the int32
// parameters of IComponent.
enum MediaTypes : MediaType { kAudio = 0, kEvent = 1 };
enum BusDirections : BusDirection { kInput = 0, kOutput = 1 };
enum BusTypes : BusType { kMain = 0, kAux = 1 };
enum IoModes : IoMode { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };

// Three int32 take 12 bytes, the 128 char16 name takes 256 and ends at 268, then busType at 268
// and flags at 272, for 276 bytes.
struct BusInfo {
  // flags takes these bits.
  enum BusFlags : uint32 { kDefaultActive = 1 << 0, kIsControlVoltage = 1 << 1 };
  MediaType mediaType;
  BusDirection direction;
  int32 channelCount;
  String128 name;
  BusType busType;
  uint32 flags;
};

struct RoutingInfo {
  MediaType mediaType;
  int32 busIndex;
  int32 channel;
};

// Its slots follow IPluginBase's five: getControllerClassId is slot 5 and getState slot 13.
class IComponent : public IPluginBase {
 public:
  // classId decays to a 16-char buffer that the callee fills.
  virtual tresult getControllerClassId(TUID classId) = 0;
  virtual tresult setIoMode(IoMode mode) = 0;
  virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
  // bus is an out reference. query_audio_bus_list in param_table.h takes a bus whose information
  // cannot be read as stereo.
  virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
  virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
  // A TBool is one byte; pass 1 to switch on and 0 to switch off.
  virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
  virtual tresult setActive(TBool state) = 0;
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;
  static constexpr Uid iid = Uid::from_words(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);

 protected:
  ~IComponent() = default;
};

// Speaker arrangements the host uses.
inline constexpr SpeakerArrangement kSpeakerL = 1 << 0;
// One bit per speaker: L is bit 0, R bit 1 and M bit 19, so kStereo is 0b11 = 3 and kMono is 1 <<
// 19 = 524288. The shifts happen in int before conversion, and every bit used here fits.
inline constexpr SpeakerArrangement kSpeakerR = 1 << 1;
inline constexpr SpeakerArrangement kSpeakerM = 1 << 19;
// No bits set: a bus with no speakers.
inline constexpr SpeakerArrangement kEmptyArrangement = 0;
inline constexpr SpeakerArrangement kMono = kSpeakerM;
inline constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;

// --- parameters and events in processing ----------------------------------------------------

using ParamID = uint32;
using ParamValue = double;
using SampleRate = double;
using TSamples = int64;
using TQuarterNotes = double;
using Sample32 = float;
using Sample64 = double;
using NoteExpressionTypeID = uint32;
using NoteExpressionValue = double;

// All 32 bits set, the largest ParamID; DiscardedParamValueQueue reports it as its id.
inline constexpr ParamID kNoParamId = 0xFFFFFFFF;

// Points of one parameter as (sampleOffset, value) pairs; getPoint writes both through references.
class IParamValueQueue : public FUnknown {
 public:
  virtual ParamID getParameterId() = 0;
  virtual int32 getPointCount() = 0;
  virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
  virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;
  static constexpr Uid iid = Uid::from_words(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);

 protected:
  ~IParamValueQueue() = default;
};

// addParameterData returns a queue for id and writes its position to index. The host's input list
// returns null, and DiscardedParameterChanges returns its one queue.
class IParameterChanges : public FUnknown {
 public:
  virtual int32 getParameterCount() = 0;
  virtual IParamValueQueue* getParameterData(int32 index) = 0;
  virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;
  static constexpr Uid iid = Uid::from_words(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);

 protected:
  ~IParameterChanges() = default;
};

// channel and pitch fill 4 bytes, then four 4-byte fields follow, for 20 bytes with no padding.
struct NoteOnEvent {
  int16 channel;
  int16 pitch;
  float tuning;
  float velocity;
  int32 length;
  int32 noteId;
};

// The order differs from NoteOnEvent: velocity comes before noteId and tuning comes last, at
// offsets 4, 8 and 12.
struct NoteOffEvent {
  int16 channel;
  int16 pitch;
  float velocity;
  int32 noteId;
  float tuning;
};

// size and type take 8 bytes and the pointer takes 8 more, for 16; type holds a DataTypes value.
struct DataEvent {
  enum DataTypes : uint32 { kMidiSysEx = 0 };
  uint32 size;
  uint32 type;
  // Points to size bytes held outside the event; the Event itself carries only the pointer.
  const uint8* bytes;
};

struct PolyPressureEvent {
  int16 channel;
  int16 pitch;
  float pressure;
  int32 noteId;
};

// typeId and noteId take 4 bytes each, so the double lands at 8 with no padding, for 16 bytes.
struct NoteExpressionValueEvent {
  NoteExpressionTypeID typeId;
  int32 noteId;
  NoteExpressionValue value;
};

// textLen sits at 8, then 4 bytes of padding put the pointer at 16, for 24 bytes. This is the
// largest member of Event's union.
struct NoteExpressionTextEvent {
  NoteExpressionTypeID typeId;
  int32 noteId;
  uint32 textLen;
  const TChar* text;
};

// Three int16 and a uint16 fill 8 bytes, so the pointer sits at 8 and the struct is 16 bytes.
struct ChordEvent {
  int16 root;
  int16 bassNote;
  int16 mask;
  uint16 textLen;
  const TChar* text;
};

// Six bytes of fields and 2 of padding put the pointer at 8; 16 bytes in all.
struct ScaleEvent {
  int16 root;
  int16 mask;
  uint16 textLen;
  const TChar* text;
};

// Four single bytes, 4 in all.
struct LegacyMIDICCOutEvent {
  uint8 controlNumber;
  int8 channel;
  int8 value;
  int8 value2;
};

// busIndex (0), sampleOffset (4), ppqPosition (8), flags (16) and type (18) come first. Four bytes
// of padding then put the union at 24, because its pointer members need 8-byte alignment, and 24 +
// 24 = 48.
struct Event {
  // Bits of the flags field below.
  enum EventFlags : uint16 {
    kIsLive = 1 << 0,
    kUserReserved1 = 1 << 14,
    kUserReserved2 = 1 << 15,
  };
  // The value in type chooses which union member is meaningful. kLegacyMIDICCOutEvent is 65535,
  // the largest value a uint16 holds.
  enum EventTypes : uint16 {
    kNoteOnEvent = 0,
    kNoteOffEvent = 1,
    kDataEvent = 2,
    kPolyPressureEvent = 3,
    kNoteExpressionValueEvent = 4,
    kNoteExpressionTextEvent = 5,
    kChordEvent = 6,
    kScaleEvent = 7,
    kLegacyMIDICCOutEvent = 65535,
  };

  int32 busIndex;
  int32 sampleOffset;
  TQuarterNotes ppqPosition;
  uint16 flags;
  // A plain uint16, so a value outside EventTypes still fits; vst3_process_event_convert can
  // report such an event as Unknown.
  uint16 type;
  // An anonymous union: its members are read directly, as e.noteOn or e.data.
  union {
    NoteOnEvent noteOn;
    NoteOffEvent noteOff;
    DataEvent data;
    PolyPressureEvent polyPressure;
    NoteExpressionValueEvent noteExpressionValue;
    NoteExpressionTextEvent noteExpressionText;
    ChordEvent chord;
    ScaleEvent scale;
    LegacyMIDICCOutEvent midiCCOut;
  };
};

// getEvent copies into the caller's Event, and addEvent takes a non-const reference.
// InputEventList and OutputEventList implement this with reserved room.
class IEventList : public FUnknown {
 public:
  virtual int32 getEventCount() = 0;
  virtual tresult getEvent(int32 index, Event& e) = 0;
  virtual tresult addEvent(Event& e) = 0;
  static constexpr Uid iid = Uid::from_words(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);

 protected:
  ~IEventList() = default;
};

// --- audio processing ------------------------------------------------------------------------

enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
// Values for the symbolicSampleSize fields of ProcessSetup and ProcessData.
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };
// Tail lengths in samples: 0 means none, and all 32 bits set means endless.
inline constexpr uint32 kNoTail = 0;
inline constexpr uint32 kInfiniteTail = 0xFFFFFFFF;

// Three int32 take 12 bytes, 4 bytes of padding put the double at 16, for 24 bytes.
struct ProcessSetup {
  int32 processMode;
  int32 symbolicSampleSize;
  int32 maxSamplesPerBlock;
  SampleRate sampleRate;
};

// numChannels (4 bytes) and 4 bytes of padding put the uint64 at 8, and the pointer union at 16,
// for 24 bytes. Which pointer is meaningful follows the SymbolicSampleSizes value in use.
struct AudioBusBuffers {
  int32 numChannels;
  uint64 silenceFlags;
  union {
    Sample32** channelBuffers32;
    Sample64** channelBuffers64;
  };
};

// Two bytes and an int16 at offset 2: 4 bytes.
struct Chord {
  // kChordMask covers the low 12 bits and kReservedMask the top 4, so together they cover all 16.
  enum Masks : uint16 { kChordMask = 0x0FFF, kReservedMask = 0xF000 };
  uint8 keyNote;
  uint8 rootNote;
  int16 chordMask;
};

// Two uint32, 8 bytes, 4-aligned.
struct FrameRate {
  enum FrameRateFlags : uint32 { kPullDownRate = 1 << 0, kDropRate = 1 << 1 };
  uint32 framesPerSecond;
  uint32 flags;
};

struct ProcessContext {
  // The values are not in declaration order, but each is a single distinct bit, so any set of them
  // combines with |.
  enum StatesAndFlags : uint32 {
    kPlaying = 1 << 1,
    kCycleActive = 1 << 2,
    kRecording = 1 << 3,
    kSystemTimeValid = 1 << 8,
    kContTimeValid = 1 << 17,
    kProjectTimeMusicValid = 1 << 9,
    kBarPositionValid = 1 << 11,
    kCycleValid = 1 << 12,
    kTempoValid = 1 << 10,
    kTimeSigValid = 1 << 13,
    kChordValid = 1 << 18,
    kSmpteValid = 1 << 14,
    kClockValid = 1 << 15,
  };

  // uint32 at 0, then 4 bytes of padding so that sampleRate, a double, sits at 8.
  uint32 state;
  double sampleRate;
  TSamples projectTimeSamples;
  int64 systemTime;
  TSamples continousTimeSamples;  // sic: the published spelling
  TQuarterNotes projectTimeMusic;
  TQuarterNotes barPositionMusic;
  TQuarterNotes cycleStartMusic;
  TQuarterNotes cycleEndMusic;
  double tempo;
  int32 timeSigNumerator;
  int32 timeSigDenominator;
  // Chord (4 bytes) at 88, smpteOffsetSubframes at 92, FrameRate at 96 and samplesToNextClock at
  // 104. That ends at 108, rounded up to 112 because the struct holds doubles.
  Chord chord;
  int32 smpteOffsetSubframes;
  FrameRate frameRate;
  int32 samplesToNextClock;
};

// Five int32 take 20 bytes, padding brings that to 24, then seven 8-byte pointers run to 80.
struct ProcessData {
  int32 processMode;
  int32 symbolicSampleSize;
  int32 numSamples;
  int32 numInputs;
  int32 numOutputs;
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  // The input side is the host's InputParameterChanges; the output side, where a plug-in reports
  // its own changes, is a DiscardedParameterChanges.
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;
};

// Slots 3 to 10, after FUnknown's three.
class IAudioProcessor : public FUnknown {
 public:
  // inputs points to numIns arrangements and outputs to numOuts, one per bus.
  virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                     SpeakerArrangement* outputs, int32 numOuts) = 0;
  virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
  virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
  virtual uint32 getLatencySamples() = 0;
  virtual tresult setupProcessing(ProcessSetup& setup) = 0;
  virtual tresult setProcessing(TBool state) = 0;
  // The plug-in reads the inputs and writes the outputs through the pointers held in data, for
  // numSamples frames.
  virtual tresult process(ProcessData& data) = 0;
  // Returns a length in samples, kNoTail or kInfiniteTail among them.
  virtual uint32 getTailSamples() = 0;
  static constexpr Uid iid = Uid::from_words(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);

 protected:
  ~IAudioProcessor() = default;
};

// --- edit controller -------------------------------------------------------------------------

struct ParameterInfo {
  // Single bits, combined in the flags field with |.
  enum ParameterFlags : int32 {
    kNoFlags = 0,
    kCanAutomate = 1 << 0,
    kIsReadOnly = 1 << 1,
    kIsWrapAround = 1 << 2,
    kIsList = 1 << 3,
    kIsHidden = 1 << 4,
    kIsProgramChange = 1 << 15,
    kIsBypass = 1 << 16,
  };
  // id (4 bytes) and three String128 of 256 bytes each end at 772, where stepCount sits. The
  // double at 776 is already 8-aligned, so no padding precedes it; unitId sits at 784 and flags at
  // 788, for 792 bytes.
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  int32 stepCount;
  ParamValue defaultNormalizedValue;
  UnitID unitId;
  int32 flags;
};

// Flags of IComponentHandler::restartComponent.
enum RestartFlags : int32 {
  // Each flag is one bit, so a restartComponent call can combine several, e.g. kParamValuesChanged
  // | kLatencyChanged = 4 | 8 = 12.
  kReloadComponent = 1 << 0,
  kIoChanged = 1 << 1,
  kParamValuesChanged = 1 << 2,
  kLatencyChanged = 1 << 3,
  kParamTitlesChanged = 1 << 4,
  kMidiCCAssignmentChanged = 1 << 5,
  kNoteExpressionChanged = 1 << 6,
  kIoTitlesChanged = 1 << 7,
  kPrefetchableSupportChanged = 1 << 8,
  kRoutingInfoChanged = 1 << 9,
  kKeyswitchChanged = 1 << 10,
  kParamIDMappingChanged = 1 << 11,
};

class IComponentHandler : public FUnknown {
 public:
  virtual tresult beginEdit(ParamID id) = 0;
  // unit_range in param_table.h is the form in which the host's store keeps a normalised value:
  // clamped to 0..1, with NaN as 0.
  virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
  virtual tresult endEdit(ParamID id) = 0;
  // flags takes RestartFlags bits.
  virtual tresult restartComponent(int32 flags) = 0;
  static constexpr Uid iid = Uid::from_words(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);

 protected:
  ~IComponentHandler() = default;
};

// Declared ahead so that createView can return it before its definition further down.
class IPlugView;

// Its slots follow IPluginBase's five: setComponentState is slot 5 and createView slot 18.
class IEditController : public IPluginBase {
 public:
  virtual tresult setComponentState(IBStream* state) = 0;
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;
  virtual int32 getParameterCount() = 0;
  // info is an out reference. A parameter whose call fails is left out of the host's table without
  // shifting later parameters.
  virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
  // string decays to a caller's buffer of 128 char16 units.
  virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                        String128 string) = 0;
  virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
  virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
  virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
  virtual ParamValue getParamNormalized(ParamID id) = 0;
  virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
  virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
  // Called with kEditorViewType; attach code in plug_view.h treats a null return as a plug-in with
  // no editor.
  virtual IPlugView* createView(FIDString name) = 0;
  static constexpr Uid iid = Uid::from_words(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);

 protected:
  ~IEditController() = default;
};

// MIDI controller numbers beyond the 128 controllers.
using CtrlNumber = int16;
enum ControllerNumbers : CtrlNumber {
  // MIDI controller numbers 0 to 127 fit in 7 bits, so aftertouch, pitch bend and the later
  // entries use 128 and up. kCountCtrlNumber and kCtrlProgramChange share 130, which a C++ enum
  // allows.
  kCtrlModWheel = 1,
  kCtrlVolume = 7,
  kCtrlPan = 10,
  kCtrlSustainOnOff = 64,
  kAfterTouch = 128,
  kPitchBend = 129,
  kCountCtrlNumber = 130,
  kCtrlProgramChange = 130,
  kCtrlPolyPressure = 131,
  kCtrlQuarterFrame = 132,
};

class IMidiMapping : public FUnknown {
 public:
  // The assigned parameter for a controller on one bus and channel is written into id.
  virtual tresult getMidiControllerAssignment(int32 busIndex, int16 channel,
                                              CtrlNumber midiControllerNumber, ParamID& id) = 0;
  static constexpr Uid iid = Uid::from_words(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);

 protected:
  ~IMidiMapping() = default;
};

// --- editor views ----------------------------------------------------------------------------

struct ViewRect {
  // A size travels as a rectangle: width is right minus left and height bottom minus top, so {0,
  // 0, 800, 600} is the fallback 800 × 600.
  int32 left;
  int32 top;
  int32 right;
  int32 bottom;
};

// The parent a Linux editor is attached to: an X11 window id.
inline constexpr FIDString kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";
// The name of the editor view asked for with createView.
inline constexpr FIDString kEditorViewType = "editor";

// Declared ahead for IPlugView::setFrame.
class IPlugFrame;

// Slots 3 to 14, after FUnknown's three.
class IPlugView : public FUnknown {
 public:
  virtual tresult isPlatformTypeSupported(FIDString type) = 0;
  // parent is untyped; with kPlatformTypeX11EmbedWindowID as type it carries an X11 window id.
  virtual tresult attached(void* parent, FIDString type) = 0;
  virtual tresult removed() = 0;
  virtual tresult onWheel(float distance) = 0;
  virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
  virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
  // getSize and onSize both take a pointer to a ViewRect the caller owns.
  virtual tresult getSize(ViewRect* size) = 0;
  virtual tresult onSize(ViewRect* newSize) = 0;
  virtual tresult onFocus(TBool state) = 0;
  virtual tresult setFrame(IPlugFrame* frame) = 0;
  // Returns a tresult, so compare it with kResultTrue; a bare truth test reads it backwards.
  virtual tresult canResize() = 0;
  virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
  static constexpr Uid iid = Uid::from_words(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);

 protected:
  ~IPlugView() = default;
};

// PlugFrame implements this, and resizeView only records the size asked for.
class IPlugFrame : public FUnknown {
 public:
  virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
  static constexpr Uid iid = Uid::from_words(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);

 protected:
  ~IPlugFrame() = default;
};

class IPlugViewContentScaleSupport : public FUnknown {
 public:
  using ScaleFactor = float;
  // plug_view.h's set_content_scale answers false when the view does not scale its content.
  virtual tresult setContentScaleFactor(ScaleFactor factor) = 0;
  static constexpr Uid iid = Uid::from_words(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);

 protected:
  ~IPlugViewContentScaleSupport() = default;
};

// --- Linux run loop: offered by the plug frame, handlers implemented by the plug-in ----------

using FileDescriptor = int;
using TimerInterval = uint64;

class IEventHandler : public FUnknown {
 public:
  // The plug-in implements this; the host's frame watches fd on the GLib main loop and calls back
  // with it.
  virtual void onFDIsSet(FileDescriptor fd) = 0;
  static constexpr Uid iid = Uid::from_words(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);

 protected:
  ~IEventHandler() = default;
};

class ITimerHandler : public FUnknown {
 public:
  // Called back at the interval given to IRunLoop::registerTimer.
  virtual void onTimer() = 0;
  static constexpr Uid iid = Uid::from_words(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

 protected:
  ~ITimerHandler() = default;
};

// PlugFrame offers this next to IPlugFrame. Both handler kinds derive from FUnknown, which lets
// PlugFrame keep them in one list as FUnknown*.
class IRunLoop : public FUnknown {
 public:
  virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
  virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
  // The interval is in milliseconds, held in a uint64.
  virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
  virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
  static constexpr Uid iid = Uid::from_words(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);

 protected:
  ~IRunLoop() = default;
};

// --- layout checks (x86_64 Linux, natural alignment) -------------------------------------

static_assert(sizeof(TUID) == 16 && sizeof(TBool) == 1 && sizeof(TChar) == 2);
// With 4-byte pointers every pointer member, and every offset after it, would differ from the
// figures below.
static_assert(sizeof(void*) == 8, "the declarations describe the 64-bit interface");

// 64 + 256 + 128 + 4 = 452; a char array has no alignment need, so flags lands at 448.
static_assert(sizeof(PFactoryInfo) == 452);
static_assert(offsetof(PFactoryInfo, vendor) == 0 && offsetof(PFactoryInfo, url) == 64 &&
              offsetof(PFactoryInfo, email) == 320 && offsetof(PFactoryInfo, flags) == 448);

static_assert(sizeof(PClassInfo) == 116);
static_assert(offsetof(PClassInfo, cid) == 0 && offsetof(PClassInfo, cardinality) == 16 &&
              offsetof(PClassInfo, category) == 20 && offsetof(PClassInfo, name) == 52);

static_assert(sizeof(PClassInfo2) == 440);
static_assert(offsetof(PClassInfo2, cardinality) == 16 && offsetof(PClassInfo2, category) == 20 &&
              offsetof(PClassInfo2, name) == 52 && offsetof(PClassInfo2, classFlags) == 116 &&
              offsetof(PClassInfo2, subCategories) == 120 && offsetof(PClassInfo2, vendor) == 248 &&
              offsetof(PClassInfo2, version) == 312 && offsetof(PClassInfo2, sdkVersion) == 376);

static_assert(sizeof(PClassInfoW) == 696);
static_assert(offsetof(PClassInfoW, category) == 20 && offsetof(PClassInfoW, name) == 52 &&
              offsetof(PClassInfoW, classFlags) == 180 &&
              offsetof(PClassInfoW, subCategories) == 184 && offsetof(PClassInfoW, vendor) == 312 &&
              offsetof(PClassInfoW, version) == 440 && offsetof(PClassInfoW, sdkVersion) == 568);

// 12 + 256 = 268 for busType, 272 for flags, 276 in all.
static_assert(sizeof(BusInfo) == 276);
static_assert(offsetof(BusInfo, mediaType) == 0 && offsetof(BusInfo, direction) == 4 &&
              offsetof(BusInfo, channelCount) == 8 && offsetof(BusInfo, name) == 12 &&
              offsetof(BusInfo, busType) == 268 && offsetof(BusInfo, flags) == 272);

static_assert(sizeof(RoutingInfo) == 12);
static_assert(offsetof(RoutingInfo, busIndex) == 4 && offsetof(RoutingInfo, channel) == 8);

static_assert(sizeof(NoteOnEvent) == 20);
static_assert(offsetof(NoteOnEvent, pitch) == 2 && offsetof(NoteOnEvent, tuning) == 4 &&
              offsetof(NoteOnEvent, velocity) == 8 && offsetof(NoteOnEvent, length) == 12 &&
              offsetof(NoteOnEvent, noteId) == 16);
static_assert(sizeof(NoteOffEvent) == 16);
static_assert(offsetof(NoteOffEvent, velocity) == 4 && offsetof(NoteOffEvent, noteId) == 8 &&
              offsetof(NoteOffEvent, tuning) == 12);
static_assert(sizeof(DataEvent) == 16);
static_assert(offsetof(DataEvent, type) == 4 && offsetof(DataEvent, bytes) == 8);
static_assert(sizeof(PolyPressureEvent) == 12);
static_assert(offsetof(PolyPressureEvent, pressure) == 4 &&
              offsetof(PolyPressureEvent, noteId) == 8);
static_assert(sizeof(NoteExpressionValueEvent) == 16);
static_assert(offsetof(NoteExpressionValueEvent, noteId) == 4 &&
              offsetof(NoteExpressionValueEvent, value) == 8);
static_assert(sizeof(NoteExpressionTextEvent) == 24);
static_assert(offsetof(NoteExpressionTextEvent, textLen) == 8 &&
              offsetof(NoteExpressionTextEvent, text) == 16);
static_assert(sizeof(ChordEvent) == 16);
static_assert(offsetof(ChordEvent, bassNote) == 2 && offsetof(ChordEvent, mask) == 4 &&
              offsetof(ChordEvent, textLen) == 6 && offsetof(ChordEvent, text) == 8);
static_assert(sizeof(ScaleEvent) == 16);
static_assert(offsetof(ScaleEvent, mask) == 2 && offsetof(ScaleEvent, textLen) == 4 &&
              offsetof(ScaleEvent, text) == 8);
static_assert(sizeof(LegacyMIDICCOutEvent) == 4);
static_assert(offsetof(LegacyMIDICCOutEvent, channel) == 1 &&
              offsetof(LegacyMIDICCOutEvent, value) == 2 &&
              offsetof(LegacyMIDICCOutEvent, value2) == 3);

// The union's offset of 24 depends on its pointer members; a plug-in built for this layout reads
// each event 48 bytes apart.
static_assert(sizeof(Event) == 48);
static_assert(offsetof(Event, busIndex) == 0 && offsetof(Event, sampleOffset) == 4 &&
              offsetof(Event, ppqPosition) == 8 && offsetof(Event, flags) == 16 &&
              offsetof(Event, type) == 18 && offsetof(Event, noteOn) == 24 &&
              offsetof(Event, data) == 24 && offsetof(Event, midiCCOut) == 24);

static_assert(sizeof(ProcessSetup) == 24);
static_assert(offsetof(ProcessSetup, symbolicSampleSize) == 4 &&
              offsetof(ProcessSetup, maxSamplesPerBlock) == 8 &&
              offsetof(ProcessSetup, sampleRate) == 16);

static_assert(sizeof(AudioBusBuffers) == 24);
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8 &&
              offsetof(AudioBusBuffers, channelBuffers32) == 16 &&
              offsetof(AudioBusBuffers, channelBuffers64) == 16);

static_assert(sizeof(Chord) == 4 && offsetof(Chord, rootNote) == 1 &&
              offsetof(Chord, chordMask) == 2);
static_assert(sizeof(FrameRate) == 8 && offsetof(FrameRate, flags) == 4);

// 108 bytes of fields padded to 112 because the struct holds doubles.
static_assert(sizeof(ProcessContext) == 112);
static_assert(offsetof(ProcessContext, state) == 0 && offsetof(ProcessContext, sampleRate) == 8 &&
              offsetof(ProcessContext, projectTimeSamples) == 16 &&
              offsetof(ProcessContext, systemTime) == 24 &&
              offsetof(ProcessContext, continousTimeSamples) == 32 &&
              offsetof(ProcessContext, projectTimeMusic) == 40 &&
              offsetof(ProcessContext, barPositionMusic) == 48 &&
              offsetof(ProcessContext, cycleStartMusic) == 56 &&
              offsetof(ProcessContext, cycleEndMusic) == 64 &&
              offsetof(ProcessContext, tempo) == 72 &&
              offsetof(ProcessContext, timeSigNumerator) == 80 &&
              offsetof(ProcessContext, timeSigDenominator) == 84 &&
              offsetof(ProcessContext, chord) == 88 &&
              offsetof(ProcessContext, smpteOffsetSubframes) == 92 &&
              offsetof(ProcessContext, frameRate) == 96 &&
              offsetof(ProcessContext, samplesToNextClock) == 104);

// Seven pointers from 24 end at 80.
static_assert(sizeof(ProcessData) == 80);
static_assert(offsetof(ProcessData, symbolicSampleSize) == 4 &&
              offsetof(ProcessData, numSamples) == 8 && offsetof(ProcessData, numInputs) == 12 &&
              offsetof(ProcessData, numOutputs) == 16 && offsetof(ProcessData, inputs) == 24 &&
              offsetof(ProcessData, outputs) == 32 &&
              offsetof(ProcessData, inputParameterChanges) == 40 &&
              offsetof(ProcessData, outputParameterChanges) == 48 &&
              offsetof(ProcessData, inputEvents) == 56 &&
              offsetof(ProcessData, outputEvents) == 64 &&
              offsetof(ProcessData, processContext) == 72);

// 4 + 3 × 256 + 4 + 8 + 4 + 4 = 792.
static_assert(sizeof(ParameterInfo) == 792);
static_assert(offsetof(ParameterInfo, title) == 4 && offsetof(ParameterInfo, shortTitle) == 260 &&
              offsetof(ParameterInfo, units) == 516 && offsetof(ParameterInfo, stepCount) == 772 &&
              offsetof(ParameterInfo, defaultNormalizedValue) == 776 &&
              offsetof(ParameterInfo, unitId) == 784 && offsetof(ParameterInfo, flags) == 788);

// Four int32 in order, 16 bytes.
static_assert(sizeof(ViewRect) == 16);
static_assert(offsetof(ViewRect, top) == 4 && offsetof(ViewRect, right) == 8 &&
              offsetof(ViewRect, bottom) == 12);

// An interface object is one pointer to its table and nothing else.
static_assert(sizeof(FUnknown) == sizeof(void*) && sizeof(IComponent) == sizeof(void*) &&
              sizeof(IAudioProcessor) == sizeof(void*) && sizeof(IEditController) == sizeof(void*));

}  // namespace daw::vst3
