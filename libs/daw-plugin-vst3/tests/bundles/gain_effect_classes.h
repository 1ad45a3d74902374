#pragma once

// The gain effect: a processor and a separate controller with one parameter, "Gain" (id 0,
// the linear gain itself as the normalised value, default 1). Both states are the gain as
// the 8 bytes of a little-endian double. Both offer IConnectionPoint, so that a host connects
// them; the calls are only journaled.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "bundle_support.h"
#include "gain_view.h"

namespace kvl {

// "KVLGAINPROCESSOR" and "KVLGAINCONTROLLR" as ids.
inline constexpr Uid kGainProcessorCid =
    Uid::from_words(0x4B564C47, 0x41494E50, 0x524F4345, 0x53534F52);
inline constexpr Uid kGainControllerCid =
    Uid::from_words(0x4B564C47, 0x41494E43, 0x4F4E5452, 0x4F4C4C52);
inline constexpr ParamID kGainParam = 0;
inline constexpr ParamID kDriveParam = 9;

// Holds the calling thread until the test creates the release file.
inline void wait_for_release() {
  const char* path = std::getenv("KORVANEL_TEST_PLUGIN_RELEASE");
  if (path == nullptr) return;
  for (int waited = 0; waited < 60000 && access(path, F_OK) != 0; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Behaviours of the controller: controller-ignores-component (setComponentState answers
// kResultFalse without reading), controller-set-state-false, controller-state-not-implemented
// (getState), controller-edits-in-get-state (getState first reports an edit of the gain
// through the component handler), no-view (createView gives null). Of the processor:
// process-fails (process answers kInternalError), get-state-blocks (getState waits until the
// file named by KORVANEL_TEST_PLUGIN_RELEASE exists, a minute at most, then answers).
//
// Behaviour "call-host": the processor's initialize asks the host for its name, a message
// and an attribute list, uses them as a plug-in would and journals each answer as
// "GainProcessor:host <what>=<answer>".
inline void journal_answer(const std::string& what, const std::string& answer) {
  journal("GainProcessor:host " + what + "=" + answer);
}

inline std::string ascii(const char16* text) {
  std::string out;
  for (; *text != 0; ++text)
    out.push_back(*text < 128 ? char(*text) : '?');
  return out;
}

inline void call_host(FUnknown* context) {
  void* found = nullptr;
  if (context == nullptr ||
      context->queryInterface(IHostApplication::iid.tuid(), &found) != kResultOk) {
    journal_answer("application", "missing");
    return;
  }
  auto* host = static_cast<IHostApplication*>(found);
  String128 name{};
  // Each call before its answer is read: the operands of + have no order.
  const tresult named = host->getName(name);
  journal_answer("getName", std::to_string(named) + " " + ascii(name));

  TUID message_id;
  std::memcpy(message_id, IMessage::iid.bytes.data(), 16);
  void* created = nullptr;
  const tresult made = host->createInstance(message_id, message_id, &created);
  journal_answer("createInstance(IMessage)", std::to_string(made));
  if (made == kResultOk && created != nullptr) {
    auto* message = static_cast<IMessage*>(created);
    message->setMessageID("gain-state");
    journal_answer("getMessageID", message->getMessageID());
    IAttributeList* attributes = message->getAttributes();
    int64 number = 0;
    attributes->setInt("gain", 42);
    const tresult got_int = attributes->getInt("gain", number);
    journal_answer("getInt", std::to_string(got_int) + " " + std::to_string(number));
    double real = 0;
    journal_answer("getFloat(gain)", std::to_string(attributes->getFloat("gain", real)));
    journal_answer("getInt(missing)", std::to_string(attributes->getInt("missing", number)));
    char16 text[8] = {};
    attributes->setString("label", u"hello");
    const tresult got_string = attributes->getString("label", text, sizeof(text));
    journal_answer("getString", std::to_string(got_string) + " " + ascii(text));
    journal_answer("release(IMessage)", std::to_string(message->release()));
  }

  TUID list_id;
  std::memcpy(list_id, IAttributeList::iid.bytes.data(), 16);
  created = reinterpret_cast<void*>(1);
  const tresult mismatched = host->createInstance(message_id, list_id, &created);
  journal_answer("createInstance(IMessage, IAttributeList)",
                 std::to_string(mismatched) + (created == nullptr ? " null" : " set"));
  journal_answer("release(IHostApplication)", std::to_string(host->release()));
}

// Connection calls, journaled under the owner's name.
template <typename Owner>
class Connectable : public IConnectionPoint {
 public:
  tresult connect(IConnectionPoint* other) override {
    journal(std::string(Owner::kName) + ":IConnectionPoint::connect");
    if (other == nullptr) return kInvalidArgument;
    peer_ = other;
    return kResultOk;
  }
  tresult disconnect(IConnectionPoint* other) override {
    journal(std::string(Owner::kName) + ":IConnectionPoint::disconnect");
    if (other == nullptr || other != peer_) return kInvalidArgument;
    peer_ = nullptr;
    return kResultOk;
  }
  tresult notify(IMessage* message) override {
    journal(std::string(Owner::kName) + ":IConnectionPoint::notify");
    return message == nullptr ? kInvalidArgument : kResultOk;
  }

 protected:
  ~Connectable() = default;

 private:
  IConnectionPoint* peer_ = nullptr;  // not owned, as the interface asks
};

class GainProcessor final : public IComponent,
                            public IAudioProcessor,
                            public Connectable<GainProcessor> {
 public:
  static constexpr const char* kName = "GainProcessor";
  explicit GainProcessor(bool hang_in_initialize = false) : hang_(hang_in_initialize) {}
  KVL_REFCOUNT(GainProcessor);

  tresult queryInterface(const TUID interface_id, void** obj) override {
    return query<IComponent, IAudioProcessor, IConnectionPoint>(this, interface_id, obj);
  }

  tresult initialize(FUnknown* context) override {
    journal("GainProcessor:IPluginBase::initialize");
    latency_ = behaviour_number("latency-");
    delayed_.assign(2 * static_cast<std::size_t>(latency_), 0.0f);
    if (behaviour("call-host")) call_host(context);
    while (hang_)
      std::this_thread::sleep_for(std::chrono::seconds(1));
    return behaviour("initialize-fails") ? kResultFalse : kResultOk;
  }
  tresult terminate() override {
    journal("GainProcessor:IPluginBase::terminate");
    return kResultOk;
  }

  tresult getControllerClassId(TUID class_id) override {
    journal("GainProcessor:IComponent::getControllerClassId");
    if (behaviour("no-controller")) return kResultFalse;
    std::memcpy(class_id, kGainControllerCid.bytes.data(), 16);
    return kResultOk;
  }
  tresult setIoMode(IoMode) override { return kNotImplemented; }
  int32 getBusCount(MediaType type, BusDirection dir) override {
    // Behaviour "bus-count-extremes": counts no host can hold.
    if (behaviour("bus-count-extremes")) return type == kAudio ? (dir == kOutput ? 70000 : -5) : 0;
    return type == kAudio ? 1 : 0;
  }
  tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override {
    if (type != kAudio || index != 0) return kInvalidArgument;
    bus.mediaType = kAudio;
    bus.direction = dir;
    bus.channelCount = 2;
    copy_text(bus.name, dir == kInput ? "Input" : "Output");
    bus.busType = kMain;
    bus.flags = BusInfo::kDefaultActive;
    return kResultOk;
  }
  tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
  tresult activateBus(MediaType, BusDirection, int32, TBool) override { return kResultOk; }
  tresult setActive(TBool state) override {
    journal(state ? "GainProcessor:IComponent::setActive(1)"
                  : "GainProcessor:IComponent::setActive(0)");
    // Ends the whole process, as a plug-in that crashes on activation does.
    if (state && behaviour("set-active-kills")) ::kill(::getpid(), SIGKILL);
    return state && behaviour("set-active-fails") ? kResultFalse : kResultOk;
  }
  tresult setState(IBStream* state) override {
    journal("GainProcessor:IComponent::setState");
    if (behaviour("set-state-fails")) return kResultFalse;
    double gain = 0;
    if (!read_exact(state, &gain, sizeof(gain))) return kResultFalse;
    gain_ = gain;
    return kResultOk;
  }
  tresult getState(IBStream* state) override {
    journal("GainProcessor:IComponent::getState");
    if (behaviour("get-state-fails")) return kResultFalse;
    if (behaviour("get-state-blocks")) wait_for_release();
    return write_exact(state, &gain_, sizeof(gain_)) ? kResultOk : kResultFalse;
  }

  tresult setBusArrangements(SpeakerArrangement* inputs, int32 num_ins, SpeakerArrangement* outputs,
                             int32 num_outs) override {
    const bool stereo =
        num_ins == 1 && num_outs == 1 && inputs[0] == kStereo && outputs[0] == kStereo;
    return stereo ? kResultOk : kResultFalse;
  }
  tresult getBusArrangement(BusDirection, int32 index, SpeakerArrangement& arr) override {
    if (index != 0) return kInvalidArgument;
    arr = kStereo;
    return kResultOk;
  }
  tresult canProcessSampleSize(int32 size) override {
    return size == kSample32 ? kResultOk : kResultFalse;
  }
  // The latency switched on when the processor was initialized; the output comes that late.
  uint32 getLatencySamples() override { return latency_; }
  tresult setupProcessing(ProcessSetup&) override {
    journal("GainProcessor:IAudioProcessor::setupProcessing");
    return kResultOk;
  }
  tresult setProcessing(TBool) override { return kResultOk; }
  tresult process(ProcessData& data) override {
    if (behaviour("process-fails")) return kInternalError;
    // The gain steps at each of its points' offsets, so a host's timing shows in the output.
    IParamValueQueue* gain_queue = nullptr;
    if (IParameterChanges* changes = data.inputParameterChanges; changes != nullptr) {
      for (int32 i = 0; i < changes->getParameterCount(); ++i) {
        IParamValueQueue* queue = changes->getParameterData(i);
        if (queue != nullptr && queue->getParameterId() == kGainParam) gain_queue = queue;
      }
    }
    const int32 points = gain_queue == nullptr ? 0 : gain_queue->getPointCount();
    int32 point = 0;
    int32 offset = 0;
    ParamValue value = 0;
    const auto take_points_up_to = [&](int32 frame) {
      for (; point < points; ++point) {
        if (gain_queue->getPoint(point, offset, value) != kResultOk) continue;
        if (offset > frame) break;
        gain_ = value;
      }
    };
    if (data.numInputs < 1 || data.numOutputs < 1) {
      take_points_up_to(0x7FFFFFFF);
      return kResultOk;
    }
    const AudioBusBuffers& in = data.inputs[0];
    AudioBusBuffers& out = data.outputs[0];
    const int32 channels = in.numChannels < out.numChannels ? in.numChannels : out.numChannels;
    // The gain holds from one point to the next: each run between points is scaled channel by
    // channel, as a whole block was before points were timed (frame by frame cost twice as
    // much, and benchmarks run this plug-in).
    for (int32 begin = 0; begin < data.numSamples;) {
      take_points_up_to(begin);
      // A point left over lies past `begin`, at `offset`.
      const int32 end = point < points && offset < data.numSamples ? offset : data.numSamples;
      for (int32 c = 0; c < channels; ++c) {
        for (int32 s = begin; s < end; ++s) {
          out.channelBuffers32[c][s] = static_cast<float>(in.channelBuffers32[c][s] * gain_);
        }
      }
      begin = end;
    }
    take_points_up_to(0x7FFFFFFF);
    delay_output(out, channels, data.numSamples);
    return kResultOk;
  }
  uint32 getTailSamples() override { return kNoTail; }

 private:
  ~GainProcessor() = default;
  friend class RefCounted<GainProcessor>;
  // Delays the first two channels by the latency it reports, as a latent effect's output is.
  void delay_output(AudioBusBuffers& out, int32 channels, int32 samples) {
    if (latency_ == 0) return;
    for (int32 s = 0; s < samples; ++s) {
      for (int32 c = 0; c < channels && c < 2; ++c) {
        float& held = delayed_[2 * delay_at_ + static_cast<std::size_t>(c)];
        std::swap(out.channelBuffers32[c][s], held);
      }
      delay_at_ = delay_at_ + 1 == latency_ ? 0 : delay_at_ + 1;
    }
  }

  bool hang_;
  double gain_ = 1.0;
  uint32 latency_ = 0;
  std::vector<float> delayed_;  // two channels interleaved, `latency_` frames
  std::size_t delay_at_ = 0;
};

class GainController final : public IEditController, public Connectable<GainController> {
 public:
  static constexpr const char* kName = "GainController";
  KVL_REFCOUNT(GainController);

  tresult queryInterface(const TUID interface_id, void** obj) override {
    return query<IEditController, IConnectionPoint>(this, interface_id, obj);
  }
  tresult initialize(FUnknown*) override {
    journal("GainController:IPluginBase::initialize");
    return kResultOk;
  }
  tresult terminate() override {
    journal("GainController:IPluginBase::terminate");
    return kResultOk;
  }

  tresult setComponentState(IBStream* state) override {
    journal("GainController:IEditController::setComponentState");
    if (behaviour("controller-ignores-component")) return kResultFalse;
    double gain = 0;
    if (!read_exact(state, &gain, sizeof(gain))) return kResultFalse;
    gain_ = gain;
    return kResultOk;
  }
  tresult setState(IBStream* state) override {
    journal("GainController:IEditController::setState");
    if (behaviour("controller-set-state-false")) return kResultFalse;
    double gain = 0;
    if (!read_exact(state, &gain, sizeof(gain))) return kResultFalse;
    gain_ = gain;
    return kResultOk;
  }
  tresult getState(IBStream* state) override {
    journal("GainController:IEditController::getState");
    if (behaviour("controller-state-not-implemented")) return kNotImplemented;
    if (behaviour("controller-edits-in-get-state") && handler_ != nullptr)
      handler_->performEdit(kGainParam, gain_);
    return write_exact(state, &gain_, sizeof(gain_)) ? kResultOk : kResultFalse;
  }
  // Behaviour "param-info-fails": three parameters whose second cannot be read; the third,
  // "Drive" (id 9), has a 128-unit title without NUL, a step count of -1, a default of -0.2
  // and the value 1.7, all out of range on purpose.
  int32 getParameterCount() override { return behaviour("param-info-fails") ? 3 : 1; }
  tresult getParameterInfo(int32 index, ParameterInfo& info) override {
    if (behaviour("param-info-fails") && index == 1) return kResultFalse;
    if (behaviour("param-info-fails") && index == 2) {
      info.id = kDriveParam;
      for (char16& unit : info.title)
        unit = u'D';
      copy_text(info.units, "dB");
      info.stepCount = -1;
      info.defaultNormalizedValue = -0.2;
      info.flags = 0;
      return kResultOk;
    }
    if (index != 0) return kInvalidArgument;
    info.id = kGainParam;
    copy_text(info.title, "Gain");
    copy_text(info.shortTitle, "Gain");
    copy_text(info.units, "x");
    info.stepCount = 0;
    info.defaultNormalizedValue = 1.0;
    info.unitId = 0;
    info.flags = ParameterInfo::kCanAutomate;
    return kResultOk;
  }
  tresult getParamStringByValue(ParamID id, ParamValue value, String128 text) override {
    if (id != kGainParam) return kInvalidArgument;
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.2f", value);
    for (std::size_t i = 0; i < sizeof(buffer); ++i) {
      text[i] = char16(buffer[i]);
      if (buffer[i] == '\0') break;
    }
    return kResultOk;
  }
  tresult getParamValueByString(ParamID, TChar*, ParamValue&) override { return kNotImplemented; }
  ParamValue normalizedParamToPlain(ParamID, ParamValue value) override { return value; }
  ParamValue plainParamToNormalized(ParamID, ParamValue value) override { return value; }
  ParamValue getParamNormalized(ParamID id) override {
    if (id == kDriveParam) return 1.7;
    return id == kGainParam ? gain_ : 0.0;
  }
  tresult setParamNormalized(ParamID id, ParamValue value) override {
    if (id != kGainParam) return kInvalidArgument;
    gain_ = value;
    return kResultOk;
  }
  tresult setComponentHandler(IComponentHandler* handler) override {
    journal("GainController:IEditController::setComponentHandler");
    handler_ = handler;
    return kResultOk;
  }
  IPlugView* createView(FIDString name) override {
    journal("GainController:IEditController::createView");
    if (behaviour("no-view") || std::strcmp(name, kEditorViewType) != 0) return nullptr;
    return new GainView();
  }

 private:
  ~GainController() = default;
  friend class RefCounted<GainController>;
  double gain_ = 1.0;
  IComponentHandler* handler_ = nullptr;
};

inline FUnknown* create_gain_processor() {
  return static_cast<IComponent*>(new GainProcessor());
}
inline FUnknown* create_gain_controller() {
  return static_cast<IEditController*>(new GainController());
}

}  // namespace kvl
