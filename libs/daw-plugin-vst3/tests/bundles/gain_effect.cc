// KvlGainEffect.vst3: the gain effect with its separate controller class.

#include "gain_effect_classes.h"

namespace {

// The factory serves getClassInfo and createInstance by index into this table: 0 is the processor,
// 1 the controller.
const kvl::ClassEntry kClasses[] = {
    {kvl::kGainProcessorCid, kvl::kVstAudioEffectClass, "Korvanel Test Gain", "Fx|Tools",
     &kvl::create_gain_processor},
    {kvl::kGainControllerCid, kvl::kVstComponentControllerClass, "Korvanel Test Gain Controller",
     "", &kvl::create_gain_controller},
};

}  // namespace

KVL_EXPORT bool ModuleEntry(void*) {
  kvl::journal("KvlGainEffect:ModuleEntry");
  return true;
}

KVL_EXPORT bool ModuleExit() {
  kvl::journal("KvlGainEffect:ModuleExit");
  return true;
}

KVL_EXPORT daw::vst3::IPluginFactory* GetPluginFactory() {
  kvl::journal("KvlGainEffect:GetPluginFactory");
  // Created once, on the first call; each call adds a reference because Factory::release only
  // counts down and never deletes. The count 2 must match kClasses.
  static kvl::Factory factory("KvlGainEffect", kClasses, 2);
  factory.addRef();
  return &factory;
}
