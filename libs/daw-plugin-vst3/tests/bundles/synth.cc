// KvlSynth.vst3: an instrument in one class (component, processor and controller together):
// one event input, one stereo output, a sine voice per held note, parameter "Volume" (id 0).
// Every input event is echoed unchanged to its one event output. Its MIDI mapping gives
// controller 7 of channel 0 to "Volume" and pitch bend of channel 1 to parameter id 7 (which it
// does not list, so the host cannot store it).
// Its state is the volume as the 8 bytes of a little-endian double.

#include <algorithm>
#include <cmath>
#include <iterator>

#include "bundle_support.h"

namespace kvl {
namespace {

// "KVLSYNTHINSTRMNT"
constexpr Uid kSynthCid = Uid::from_words(0x4B564C53, 0x594E5448, 0x494E5354, 0x524D4E54);
// The value is used straight as the output gain, since the normalized and plain values are the
// same.
constexpr ParamID kVolumeParam = 0;

// One object serves as component, processor and controller, so volume_ is shared by all of them.
class Synth final : public IComponent,
                    public IAudioProcessor,
                    public IEditController,
                    public IMidiMapping {
 public:
  KVL_REFCOUNT(Synth);

  tresult queryInterface(const TUID interface_id, void** obj) override {
    return query<IComponent, IAudioProcessor, IEditController, IMidiMapping>(this, interface_id,
                                                                             obj);
  }
  tresult initialize(FUnknown*) override {
    journal("Synth:IPluginBase::initialize");
    return behaviour("initialize-fails") ? kResultFalse : kResultOk;
  }
  tresult terminate() override {
    journal("Synth:IPluginBase::terminate");
    return kResultOk;
  }

  // IComponent
  tresult getControllerClassId(TUID) override { return kResultFalse; }  // single component
  tresult setIoMode(IoMode) override { return kNotImplemented; }
  int32 getBusCount(MediaType type, BusDirection dir) override {
    // Any event bus counts as 1 in either direction, audio only on output: (audio, input) gives 0,
    // (event, input) 1, (audio, output) 1.
    return type == kEvent || dir == kOutput ? 1 : 0;
  }
  tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override {
    // Only index 0 of an existing bus is valid. Event buses report 16 channels and the audio
    // output reports 2.
    if (index != 0 || getBusCount(type, dir) == 0) return kInvalidArgument;
    bus.mediaType = type;
    bus.direction = dir;
    bus.channelCount = type == kEvent ? 16 : 2;
    copy_text(bus.name, type == kEvent ? "Events" : "Output");
    bus.busType = kMain;
    bus.flags = BusInfo::kDefaultActive;
    return kResultOk;
  }
  tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
  tresult activateBus(MediaType, BusDirection, int32, TBool) override { return kResultOk; }
  tresult setActive(TBool state) override {
    journal(state ? "Synth:IComponent::setActive(1)" : "Synth:IComponent::setActive(0)");
    // Deactivation silences every held note, so reactivation starts with no voices sounding.
    if (!state) std::fill(std::begin(held_), std::end(held_), false);
    return state && behaviour("set-active-fails") ? kResultFalse : kResultOk;
  }
  tresult setState(IBStream* state) override {
    journal("Synth:IComponent::setState");
    if (behaviour("set-state-fails")) return kResultFalse;
    double volume = 0;
    // Needs all 8 bytes; on a short stream volume_ keeps its old value.
    if (!read_exact(state, &volume, sizeof(volume))) return kResultFalse;
    volume_ = volume;
    return kResultOk;
  }
  tresult getState(IBStream* state) override {
    journal("Synth:IComponent::getState");
    if (behaviour("get-state-fails")) return kResultFalse;
    return write_exact(state, &volume_, sizeof(volume_)) ? kResultOk : kResultFalse;
  }

  // IAudioProcessor
  tresult setBusArrangements(SpeakerArrangement*, int32 num_ins, SpeakerArrangement* outputs,
                             int32 num_outs) override {
    // Accepts only no inputs and exactly one stereo output.
    return num_ins == 0 && num_outs == 1 && outputs[0] == kStereo ? kResultOk : kResultFalse;
  }
  tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override {
    if (dir != kOutput || index != 0) return kInvalidArgument;
    arr = kStereo;
    return kResultOk;
  }
  tresult canProcessSampleSize(int32 size) override {
    return size == kSample32 ? kResultOk : kResultFalse;
  }
  uint32 getLatencySamples() override { return 0; }
  tresult setupProcessing(ProcessSetup& setup) override {
    journal("Synth:IAudioProcessor::setupProcessing");
    // A non-positive rate falls back to 48000, keeping the sine argument's divisor non-zero.
    sample_rate_ = setup.sampleRate > 0 ? setup.sampleRate : 48000.0;
    return kResultOk;
  }
  tresult setProcessing(TBool) override { return kResultOk; }
  tresult process(ProcessData& data) override {
    // Only the last point of a volume queue is used, and it is applied for the whole block, so
    // changes within a block are not ramped. With no points the index is -1, and a value is taken
    // only on kResultOk.
    if (IParameterChanges* changes = data.inputParameterChanges; changes != nullptr) {
      for (int32 i = 0; i < changes->getParameterCount(); ++i) {
        IParamValueQueue* queue = changes->getParameterData(i);
        int32 offset = 0;
        ParamValue value = 0;
        if (queue != nullptr && queue->getParameterId() == kVolumeParam &&
            queue->getPoint(queue->getPointCount() - 1, offset, value) == kResultOk) {
          volume_ = value;
        }
      }
    }
    // Without an output bus, parameters are still applied, but events are not consumed and the
    // phase does not advance.
    if (data.numOutputs < 1) return kResultOk;
    AudioBusBuffers& out = data.outputs[0];
    IEventList* events = data.inputEvents;
    const int32 event_count = events == nullptr ? 0 : events->getEventCount();
    int32 next_event = 0;
    for (int32 s = 0; s < data.numSamples; ++s) {
      Event event{};
      // Applies and echoes events whose sampleOffset has been reached, in list order. An event at
      // offset 3 takes effect from sample 3, and one at or past numSamples is never applied in
      // this block.
      while (next_event < event_count && events->getEvent(next_event, event) == kResultOk &&
             event.sampleOffset <= s) {
        apply(event);
        if (data.outputEvents != nullptr) data.outputEvents->addEvent(event);
        ++next_event;
      }
      double sample = 0;
      for (int pitch = 0; pitch < 128; ++pitch) {
        if (held_[pitch]) {
          // Equal temperament around pitch 69: pitch 69 gives 440 Hz and pitch 81 gives 880 Hz.
          const double frequency = 440.0 * std::pow(2.0, (pitch - 69) / 12.0);
          // Each voice adds amplitude 0.2, so five held notes can reach 1.0 before volume is
          // applied.
          sample += 0.2 * std::sin(2.0 * 3.141592653589793 * frequency * phase_ / sample_rate_);
        }
      }
      // The sample counter is shared by all voices and is never reset, so a new note starts at
      // whatever phase the counter gives it.
      ++phase_;
      for (int32 c = 0; c < out.numChannels; ++c) {
        // Every output channel gets the same value.
        out.channelBuffers32[c][s] = static_cast<float>(sample * volume_);
      }
    }
    return kResultOk;
  }
  uint32 getTailSamples() override { return kNoTail; }

  // IEditController
  tresult setComponentState(IBStream*) override { return kResultOk; }
  int32 getParameterCount() override { return 1; }
  tresult getParameterInfo(int32 index, ParameterInfo& info) override {
    if (index != 0) return kInvalidArgument;
    info.id = kVolumeParam;
    copy_text(info.title, "Volume");
    copy_text(info.shortTitle, "Vol");
    copy_text(info.units, "");
    info.stepCount = 0;
    // Matches the initial volume_ of 1.0.
    info.defaultNormalizedValue = 1.0;
    info.unitId = 0;
    info.flags = ParameterInfo::kCanAutomate;
    return kResultOk;
  }
  tresult getParamStringByValue(ParamID, ParamValue, String128 text) override {
    // Writes this text for any id and value, copying seven char16 values including the terminator.
    const char16 name[] = u"volume";
    std::memcpy(text, name, sizeof(name));
    return kResultOk;
  }
  tresult getParamValueByString(ParamID, TChar*, ParamValue&) override { return kNotImplemented; }
  ParamValue normalizedParamToPlain(ParamID, ParamValue value) override { return value; }
  ParamValue plainParamToNormalized(ParamID, ParamValue value) override { return value; }
  // Every id other than the volume parameter reads as 0.
  ParamValue getParamNormalized(ParamID id) override { return id == kVolumeParam ? volume_ : 0.0; }
  tresult setParamNormalized(ParamID id, ParamValue value) override {
    if (id != kVolumeParam) return kInvalidArgument;
    // Because the processor shares this field, the change reaches the audio directly.
    volume_ = value;
    return kResultOk;
  }
  tresult setComponentHandler(IComponentHandler*) override { return kResultOk; }
  IPlugView* createView(FIDString) override { return nullptr; }

  // IMidiMapping
  tresult getMidiControllerAssignment(int32 bus, int16 channel, CtrlNumber number,
                                      ParamID& id) override {
    // Only event bus 0 has assignments.
    if (bus != 0) return kResultFalse;
    if (channel == 0 && number == kCtrlVolume) {
      id = kVolumeParam;
      return kResultOk;
    }
    if (channel == 1 && number == kPitchBend) {
      // getParameterCount reports just one parameter, so id 7 is not among the listed ones.
      id = 7;
      return kResultOk;
    }
    return kResultFalse;
  }

 private:
  ~Synth() = default;
  friend class RefCounted<Synth>;

  void apply(const Event& event) {
    if (event.type == Event::kNoteOnEvent) {
      // Masking keeps the index within 0 to 127; a pitch of 130 sets entry 2.
      held_[event.noteOn.pitch & 0x7F] = true;
    } else if (event.type == Event::kNoteOffEvent) {
      held_[event.noteOff.pitch & 0x7F] = false;
    }
  }

  double volume_ = 1.0;
  double sample_rate_ = 48000.0;
  bool held_[128] = {};
  // Counts samples rendered since the object was created.
  std::uint64_t phase_ = 0;
};

FUnknown* create_synth() {
  return static_cast<IComponent*>(new Synth());
}

const ClassEntry kClasses[] = {
    {kSynthCid, kVstAudioEffectClass, "Korvanel Test Synth", "Instrument|Synth", &create_synth},
};

}  // namespace
}  // namespace kvl

KVL_EXPORT bool ModuleEntry(void*) {
  kvl::journal("KvlSynth:ModuleEntry");
  return true;
}

KVL_EXPORT bool ModuleExit() {
  kvl::journal("KvlSynth:ModuleExit");
  return true;
}

KVL_EXPORT daw::vst3::IPluginFactory* GetPluginFactory() {
  kvl::journal("KvlSynth:GetPluginFactory");
  // Created once on first call, with one class entry; each call adds a reference to the same
  // factory.
  static kvl::Factory factory("KvlSynth", kvl::kClasses, 1);
  factory.addRef();
  return &factory;
}
