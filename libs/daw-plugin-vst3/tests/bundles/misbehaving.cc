// The misbehaving test bundles, one build of this file each, chosen by KVL_BEHAVIOUR:
//   1 crash_entry     SIGSEGV inside ModuleEntry
//   2 crash_factory   SIGSEGV inside GetPluginFactory
//   3 hang_initialize the gain effect, whose processor never returns from initialize
//   4 no_factory      no GetPluginFactory export
//   5 null_factory    GetPluginFactory returns null
//   6 entry_false     ModuleEntry returns false
//   7 fake_envelope   prints a fake probe reply on standard output, then works as the gain effect
//   8 no_entry        the gain effect without a ModuleEntry export (ModuleExit still exported)
//   9 grandchild      starts a process of its own that keeps standard output and standard
//                     error open for 30 s, then works as the gain effect

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "gain_effect_classes.h"

#ifndef KVL_BEHAVIOUR
#error "KVL_BEHAVIOUR must be set"
#endif

namespace kvl {
namespace {

// Dies of SIGSEGV as a crashing plug-in does, also where a sanitizer's handler would catch
// the signal and turn it into an abort.
[[noreturn]] void crash() {
  std::signal(SIGSEGV, SIG_DFL);
  std::raise(SIGSEGV);
  std::abort();
}

#if KVL_BEHAVIOUR != 4  // the variant without a factory has no classes
FUnknown* create_hanging_processor() {
  return static_cast<IComponent*>(new GainProcessor(/*hang_in_initialize=*/true));
}

const ClassEntry kClasses[] = {
    {kGainProcessorCid, kVstAudioEffectClass, "Korvanel Misbehaving Gain", "Fx",
     KVL_BEHAVIOUR == 3 ? &create_hanging_processor : &create_gain_processor},
    {kGainControllerCid, kVstComponentControllerClass, "Korvanel Misbehaving Controller", "",
     &create_gain_controller},
};
#endif

}  // namespace
}  // namespace kvl

#if KVL_BEHAVIOUR != 8
KVL_EXPORT bool ModuleEntry(void*) {
  kvl::journal("Misbehaving:ModuleEntry");
  if (KVL_BEHAVIOUR == 1) kvl::crash();
  return KVL_BEHAVIOUR != 6;
}
#endif

KVL_EXPORT bool ModuleExit() {
  kvl::journal("Misbehaving:ModuleExit");
  return true;
}

#if KVL_BEHAVIOUR != 4
KVL_EXPORT daw::vst3::IPluginFactory* GetPluginFactory() {
  kvl::journal("Misbehaving:GetPluginFactory");
  if (KVL_BEHAVIOUR == 2) kvl::crash();
  if (KVL_BEHAVIOUR == 5) return nullptr;
  if (KVL_BEHAVIOUR == 7) {
    std::fputs(
        "\n{\"marker\":\"korvanel-plugin-scan-probe\",\"protocolVersion\":1,\"outcome\":"
        "{\"status\":\"success\",\"plugins\":[{\"identifier\":{\"format\":\"vst3\","
        "\"path\":\"/fake/Fake.vst3\",\"classId\":\"00000000000000000000000000000000\"},"
        "\"name\":\"Fake Plugin\",\"vendor\":\"Fake\"}]}}\n",
        stdout);
    std::fflush(stdout);
  }
  if (KVL_BEHAVIOUR == 9) {
    static const pid_t grandchild = fork();
    if (grandchild == 0) {
      sleep(30);
      _exit(0);
    }
  }
  static kvl::Factory factory("Misbehaving", kvl::kClasses, 2);
  factory.addRef();
  return &factory;
}
#endif
