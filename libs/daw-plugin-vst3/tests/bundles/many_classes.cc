// KvlManyClasses.vst3: 40 audio-module classes (more than a scan probes one by one), each a
// gain effect, described also by Contents/Resources/moduleinfo.json, which the build writes.
// Class i has the id "KVLMANYCLASS" followed by i as a big-endian 32-bit number and the name
// "Korvanel Many NN".

#include <cstdio>

#include "gain_effect_classes.h"

namespace kvl {
namespace {

constexpr int32 kClassCount = 40;

struct Table {
  char names[kClassCount][32];
  ClassEntry entries[kClassCount];

  Table() {
    for (int32 i = 0; i < kClassCount; ++i) {
      std::snprintf(names[i], sizeof(names[i]), "Korvanel Many %02d", static_cast<int>(i));
      entries[i] = {Uid::from_words(0x4B564C4D, 0x414E5943, 0x4C415353, static_cast<uint32>(i)),
                    kVstAudioEffectClass, names[i], "Fx", &create_gain_processor};
    }
  }
};

const Table& table() {
  static const Table instance;
  return instance;
}

}  // namespace
}  // namespace kvl

KVL_EXPORT bool ModuleEntry(void*) {
  kvl::journal("KvlManyClasses:ModuleEntry");
  return true;
}

KVL_EXPORT bool ModuleExit() {
  kvl::journal("KvlManyClasses:ModuleExit");
  return true;
}

KVL_EXPORT daw::vst3::IPluginFactory* GetPluginFactory() {
  kvl::journal("KvlManyClasses:GetPluginFactory");
  static kvl::Factory factory("KvlManyClasses", kvl::table().entries, kvl::kClassCount);
  factory.addRef();
  return &factory;
}
