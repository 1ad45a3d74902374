// The test plug-ins themselves, driven through our declarations: what later host code relies
// on them to do.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "daw/plugin_vst3/module_cache.h"
#include "daw/plugin_vst3/vst3_text.h"
#include "vst3_test_support.h"

namespace daw::vst3 {
namespace {

using testing::Journal;
using testing::test_bundle;

// Just enough host side for these tests: a memory stream and a list of events.
class MemoryStream final : public IBStream {
 public:
  // Refuses every interface, so a plug-in probing the stream for extras sees a plain stream; obj
  // is cleared so the caller does not go on to use whatever the pointer held.
  tresult queryInterface(const TUID, void** obj) override {
    *obj = nullptr;
    return kNoInterface;
  }
  // Reference counting does nothing: each stream lives on a test's stack and is not deleted
  // through release.
  uint32 addRef() override { return 1; }
  uint32 release() override { return 1; }
  // Copies at most the bytes left after position and advances it, so a short read still returns
  // kResultOk with the smaller count in got; e.g. 8 bytes held, position 6 and size 4 give got =
  // 2.
  tresult read(void* buffer, int32 size, int32* got) override {
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(size), bytes.size() - position);
    std::memcpy(buffer, bytes.data() + position, n);
    position += n;
    if (got != nullptr) *got = static_cast<int32>(n);
    return kResultOk;
  }
  // Appends at the end whatever position is, so writing and reading use separate cursors: a stream
  // filled by write and then handed to setState is read from byte 0.
  tresult write(void* buffer, int32 size, int32* put) override {
    const auto* p = static_cast<const char*>(buffer);
    bytes.insert(bytes.end(), p, p + size);
    if (put != nullptr) *put = size;
    return kResultOk;
  }
  // Seeking is refused, so the stream only supports reading straight through from the start.
  tresult seek(int64, int32, int64*) override { return kNotImplemented; }
  // Reports the read cursor, not the number of bytes written.
  tresult tell(int64* pos) override {
    *pos = static_cast<int64>(position);
    return kResultOk;
  }
  // Everything written so far; tests inspect it directly, e.g. to check that getState wrote
  // exactly one double.
  std::vector<char> bytes;
  // Read cursor into bytes, moved only by read.
  std::size_t position = 0;
};

// A fixed list handed to process as inputEvents; the plug-in reads it by index through
// getEventCount and getEvent.
class EventList final : public IEventList {
 public:
  tresult queryInterface(const TUID, void** obj) override {
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 addRef() override { return 1; }
  uint32 release() override { return 1; }
  int32 getEventCount() override { return static_cast<int32>(events.size()); }
  tresult getEvent(int32 index, Event& e) override {
    // Indexes outside 0 to count-1 return kInvalidArgument and leave e untouched.
    if (index < 0 || index >= getEventCount()) return kInvalidArgument;
    e = events[static_cast<std::size_t>(index)];
    return kResultOk;
  }
  tresult addEvent(Event& e) override {
    // Stores a copy, so the caller's Event may go out of scope afterwards.
    events.push_back(e);
    return kResultOk;
  }
  std::vector<Event> events;
};

// Loads through the process-wide cache. A load failure is recorded as a non-fatal failure carrying
// the error text, and null is returned so the caller's ASSERT_TRUE ends the test.
std::shared_ptr<Vst3Module> module_of(const std::string& name) {
  auto module = ModuleCache::process().get_or_load(test_bundle(name));
  if (!module) ADD_FAILURE() << module.error().to_string();
  return module ? *module : nullptr;
}

// The class id of the first class of `category`.
std::vector<char> class_of(IPluginFactory* factory, const char* category) {
  // Scans classes in factory order and returns the first whose category text matches; classes
  // whose info cannot be read are skipped. An empty vector means no match, which create turns into
  // nullptr.
  for (int32 i = 0; i < factory->countClasses(); ++i) {
    PClassInfo info{};
    if (factory->getClassInfo(i, &info) == kResultOk &&
        fixed_text_to_string(info.category) == category) {
      // A class id is 16 bytes; copying them gives a value that outlives the local info.
      return {info.cid, info.cid + 16};
    }
  }
  return {};
}

template <typename I>
I* create(IPluginFactory* factory, const std::vector<char>& cid) {
  void* obj = nullptr;
  if (cid.size() != 16 || factory->createInstance(cid.data(), I::iid.tuid(), &obj) != kResultOk) {
    return nullptr;
  }
  return static_cast<I*>(obj);
}

template <typename I, typename From>
I* query(From* from) {
  void* obj = nullptr;
  // The interface handed back carries a reference, which is why the tests release each queried
  // pointer once they are done.
  return from->queryInterface(I::iid.tuid(), &obj) == kResultOk ? static_cast<I*>(obj) : nullptr;
}

// The gain effect splits processor and controller into two classes; the component names its
// controller's class id, and its whole state is one double that sets the gain and, passed on, the
// controller's parameter 0.
TEST(TestBundles, GainEffectScalesItsInputAndKeepsTheGainAsState) {
  const auto module = module_of("KvlGainEffect");
  ASSERT_TRUE(module);
  IPluginFactory* factory = module->factory();
  IComponent* component = create<IComponent>(factory, class_of(factory, kVstAudioEffectClass));
  ASSERT_NE(component, nullptr);
  ASSERT_EQ(component->initialize(nullptr), kResultOk);
  TUID controller_cid{};
  ASSERT_EQ(component->getControllerClassId(controller_cid), kResultOk);
  EXPECT_EQ(std::vector<char>(controller_cid, controller_cid + 16),
            class_of(factory, kVstComponentControllerClass));
  // The component does not answer IEditController; the controller comes from its own class below.
  EXPECT_EQ(query<IEditController>(component), nullptr);  // the controller is separate
  IConnectionPoint* component_point = query<IConnectionPoint>(component);
  ASSERT_NE(component_point, nullptr);

  // The state holds only the gain as a raw double; 0.5 written here halves the signal processed
  // below.
  MemoryStream state;
  const double half = 0.5;
  // write only reads its buffer but takes a non-const pointer, hence the const_cast.
  state.write(const_cast<double*>(&half), sizeof(half), nullptr);
  ASSERT_EQ(component->setState(&state), kResultOk);

  IAudioProcessor* processor = query<IAudioProcessor>(component);
  ASSERT_NE(processor, nullptr);
  // Realtime mode, 32-bit samples, at most 64 samples per block, at 48 kHz.
  ProcessSetup setup{kRealtime, kSample32, 64, 48000.0};
  ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
  ASSERT_EQ(component->setActive(1), kResultOk);
  // At gain 0.5, left 1 and -1 become 0.5 and -0.5 and right 2 becomes 1, which the checks below
  // expect.
  float in_l[4] = {1, -1, 0.5f, 0}, in_r[4] = {2, 2, 2, 2}, out_l[4] = {}, out_r[4] = {};
  float* ins[2] = {in_l, in_r};
  float* outs[2] = {out_l, out_r};
  // Two channels, no silence flags, and the channel pointers in the 32-bit member of the buffer
  // union.
  AudioBusBuffers input{2, 0, {ins}};
  AudioBusBuffers output{2, 0, {outs}};
  ProcessData data{};
  data.numSamples = 4;
  data.numInputs = 1;
  data.numOutputs = 1;
  data.inputs = &input;
  data.outputs = &output;
  ASSERT_EQ(processor->process(data), kResultOk);
  EXPECT_FLOAT_EQ(out_l[0], 0.5f);
  EXPECT_FLOAT_EQ(out_l[1], -0.5f);
  EXPECT_FLOAT_EQ(out_r[3], 1.0f);

  MemoryStream saved;
  ASSERT_EQ(component->getState(&saved), kResultOk);
  // getState writes back the same one-double layout that setState read.
  EXPECT_EQ(saved.bytes.size(), sizeof(double));

  IEditController* controller =
      create<IEditController>(factory, class_of(factory, kVstComponentControllerClass));
  ASSERT_NE(controller, nullptr);
  // The controller reads the component's saved bytes, so its parameter 0 shows the stored 0.5.
  ASSERT_EQ(controller->setComponentState(&saved), kResultOk);
  EXPECT_EQ(controller->getParamNormalized(0), 0.5);
  ParameterInfo info{};
  ASSERT_EQ(controller->getParameterInfo(0, info), kResultOk);
  EXPECT_EQ(utf16_to_string(info.title), "Gain");
  IConnectionPoint* controller_point = query<IConnectionPoint>(controller);
  ASSERT_NE(controller_point, nullptr);
  // The component's point accepts the controller's point and then drops it; no message passes
  // between them here.
  EXPECT_EQ(component_point->connect(controller_point), kResultOk);
  EXPECT_EQ(component_point->disconnect(controller_point), kResultOk);
  controller_point->release();
  controller->release();
  component_point->release();

  // Deactivate before the processor is released and the component terminated and released last.
  component->setActive(0);
  processor->release();
  component->terminate();
  component->release();
}

// The synth is a single class: it names no separate controller, and the component itself answers
// IEditController.
TEST(TestBundles, SynthIsOneClassWithAnEventInputAndStereoOutput) {
  const auto module = module_of("KvlSynth");
  ASSERT_TRUE(module);
  IPluginFactory* factory = module->factory();
  // getClassInfo2 and its subcategories are only on IPluginFactory2, reached by querying the plain
  // factory.
  IPluginFactory2* factory2 = query<IPluginFactory2>(factory);
  ASSERT_NE(factory2, nullptr);
  PClassInfo2 info{};
  ASSERT_EQ(factory2->getClassInfo2(0, &info), kResultOk);
  EXPECT_TRUE(has_instrument_subcategory(fixed_text_to_string(info.subCategories)));
  factory2->release();

  IComponent* component = create<IComponent>(factory, class_of(factory, kVstAudioEffectClass));
  ASSERT_NE(component, nullptr);
  ASSERT_EQ(component->initialize(nullptr), kResultOk);
  TUID none{};
  // kResultFalse, not an error code, signals that no separate controller class exists.
  EXPECT_EQ(component->getControllerClassId(none), kResultFalse);
  IEditController* controller = query<IEditController>(component);
  ASSERT_NE(controller, nullptr);  // the component is its own controller
  // One event input and no audio input: the synth only produces sound.
  EXPECT_EQ(component->getBusCount(kEvent, kInput), 1);
  EXPECT_EQ(component->getBusCount(kAudio, kInput), 0);
  BusInfo bus{};
  ASSERT_EQ(component->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
  EXPECT_EQ(bus.channelCount, 2);

  IAudioProcessor* processor = query<IAudioProcessor>(component);
  ASSERT_NE(processor, nullptr);
  ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
  ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
  EventList events;
  // One note-on 100 samples into the 256-sample block, pitch 69 at full velocity.
  Event note{};
  note.type = Event::kNoteOnEvent;
  note.sampleOffset = 100;
  note.noteOn.pitch = 69;
  note.noteOn.velocity = 1.0f;
  events.addEvent(note);
  // Output buffers start at zero, so any sample the synth leaves alone reads exactly 0.
  std::vector<float> left(256), right(256);
  float* outs[2] = {left.data(), right.data()};
  AudioBusBuffers output{2, 0, {outs}};
  ProcessData data{};
  data.numSamples = 256;
  data.numOutputs = 1;
  data.outputs = &output;
  data.inputEvents = &events;
  ASSERT_EQ(processor->process(data), kResultOk);
  EXPECT_EQ(left[50], 0.0f);  // silent before the note
  // Peak magnitude from the note's offset to the block end; above 0.1 shows the note sounded.
  float peak = 0;
  for (std::size_t i = 100; i < 256; ++i)
    peak = std::max(peak, std::abs(left[i]));
  EXPECT_GT(peak, 0.1f);

  controller->release();
  processor->release();
  component->terminate();
  component->release();
}

// A behaviour variable read by the test plug-in switches failures on call by call: with it set
// getFactoryInfo returns kResultFalse, and once unset the same factory answers normally. The
// journal records the thread of each plug-in call.
TEST(TestBundles, BehaviourSwitchesAndTheJournalNameTheCallingThread) {
  const auto module = module_of("KvlGainEffect");
  ASSERT_TRUE(module);
  Journal journal;
  setenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "no-controller,factory-info-fails", 1);
  PFactoryInfo info{};
  EXPECT_EQ(module->factory()->getFactoryInfo(&info), kResultFalse);
  unsetenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR");
  EXPECT_EQ(module->factory()->getFactoryInfo(&info), kResultOk);
  EXPECT_EQ(fixed_text_to_string(info.vendor), "korvanel tests");

  long worker_tid = 0;
  // worker_tid is written on the worker and read only after join, so no further synchronisation is
  // needed.
  std::thread worker([&] {
    worker_tid = gettid();
    PClassInfo class_info{};
    module->factory()->getClassInfo(0, &class_info);
  });
  worker.join();
  // Journal keys are the bundle name, interface and method; each maps to the thread that made that
  // call.
  EXPECT_EQ(journal.thread_of("KvlGainEffect:IPluginFactory::getFactoryInfo"), gettid());
  EXPECT_EQ(journal.thread_of("KvlGainEffect:IPluginFactory::getClassInfo"), worker_tid);
}

using TestBundlesDeathTest = ::testing::Test;

TEST(TestBundlesDeathTest, HangingInitializeNeverReturns) {
  // The threadsafe style re-runs the test binary for the child instead of forking the running
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The hanging initialize is cut off by the one-second alarm, so the child must die of SIGALRM;
  // exits 1 and 2 mark a failed load or creation, and reaching exit 0 would mean initialize
  // returned, all of which fail the expectation.
  EXPECT_EXIT(
      {
        auto module = load_vst3_module(test_bundle("KvlHangInitialize"));
        if (!module) _exit(1);
        IPluginFactory* factory = (*module)->factory();
        IComponent* component =
            create<IComponent>(factory, class_of(factory, kVstAudioEffectClass));
        if (component == nullptr) _exit(2);
        alarm(1);
        component->initialize(nullptr);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGALRM), "");
}

// Loads the bundle in a forked child whose standard output is the pipe, reads everything it
// prints, and requires a clean exit and output that starts with a newline followed by the probe
// marker JSON.
TEST(TestBundles, FakeEnvelopeBundlePrintsAProbeReplyOnStandardOutput) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Standard output now goes to the pipe's write end, so anything printed during the load
    // reaches the parent.
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    const bool loaded = static_cast<bool>(load_vst3_module(test_bundle("KvlFakeEnvelope")));
    _exit(loaded ? 0 : 1);
  }
  // Closing the parent's copy of the write end lets read return 0 once the child exits; with it
  // open the loop below would block for good.
  close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  // Reading to the end before waitpid keeps the child from stalling on a full pipe while the
  // parent waits for it.
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // rfind from position 0 only matches at the start, so this is a starts-with check.
  EXPECT_EQ(out.rfind("\n{\"marker\":\"korvanel-plugin-scan-probe\",\"protocolVersion\":1,", 0), 0u)
      << out;
}

}  // namespace
}  // namespace daw::vst3
