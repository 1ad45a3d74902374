/*
 * Turns a .vst3 bundle into plug-in descriptions. The bundle's module info is tried first unless
 * the disabling variable is set, and that listing is kept only when it has more than
 * kMaxProbedClasses classes. Otherwise the module is loaded through the process-wide cache and
 * each factory class is read through FactoryReader. Classes whose category contains
 * kVstAudioEffectClass are kept, and each is probed for bus counts when there are few enough.
 * Bundle discovery runs the folder walk with fixed rules.
 */
#include "daw/plugin_vst3/bundle_scan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "daw/plugin_vst3/bundle_walk.h"
#include "daw/plugin_vst3/host_application.h"
#include "daw/plugin_vst3/module_cache.h"
#include "daw/plugin_vst3/module_info.h"
#include "daw/plugin_vst3/vst3_ptr.h"
#include "daw/plugin_vst3/vst3_text.h"

namespace daw::vst3 {

namespace {

namespace fs = std::filesystem;

// What the factory says about its classes, read once per scan or description.
class FactoryReader {
 public:
  // The factory is held without a reference of its own, so it must outlive the reader;
  // IPluginFactory2 is asked for once. The factory's vendor fills in for classes that name none,
  // and stays empty when getFactoryInfo fails.
  explicit FactoryReader(IPluginFactory* factory)
      : factory_(factory), factory2_(query_interface<IPluginFactory2>(factory)) {
    PFactoryInfo info{};
    if (factory_->getFactoryInfo(&info) == kResultOk) vendor_ = fixed_text_to_string(info.vendor);
  }

  int32 count() const { return factory_->countClasses(); }

  // The class's description and category; none when its information cannot be read.
  struct Class {
    plugin::PluginInfo info;
    std::string category;
    Uid cid;
  };
  std::optional<Class> read(int32 index, const std::string& path) const {
    Class out;
    plugin::Vst3PluginIdentifier identifier;
    identifier.path = path;
    // Only the IPluginFactory2 record carries version and sub-categories. The plain record leaves
    // version, category and is_instrument untouched.
    if (factory2_) {
      PClassInfo2 info{};
      if (factory2_->getClassInfo2(index, &info) != kResultOk) return std::nullopt;
      std::memcpy(out.cid.bytes.data(), info.cid, 16);
      // out.category is the VST3 class category used to filter classes, while info.category holds
      // the sub-category list.
      out.category = fixed_text_to_string(info.category);
      out.info.name = fixed_text_to_string(info.name);
      out.info.vendor = fixed_text_to_string(info.vendor);
      if (out.info.vendor.empty()) out.info.vendor = vendor_;
      out.info.version = fixed_text_to_string(info.version);
      out.info.category = fixed_text_to_string(info.subCategories);
      out.info.is_instrument = has_instrument_subcategory(out.info.category);
    } else {
      PClassInfo info{};
      if (factory_->getClassInfo(index, &info) != kResultOk) return std::nullopt;
      std::memcpy(out.cid.bytes.data(), info.cid, 16);
      out.category = fixed_text_to_string(info.category);
      out.info.name = fixed_text_to_string(info.name);
      out.info.vendor = vendor_;
    }
    identifier.class_id = class_id_hex(out.cid.tuid());
    out.info.identifier = std::move(identifier);
    return out;
  }

 private:
  IPluginFactory* factory_;
  Vst3Ptr<IPluginFactory2> factory2_;
  std::string vendor_;
};

std::uint16_t bus_count(IComponent* component, MediaType type, BusDirection direction) {
  // getBusCount's int32 is clamped into uint16: a negative count gives 0, and anything above 65535
  // gives 65535.
  return static_cast<std::uint16_t>(std::clamp(component->getBusCount(type, direction), 0, 65535));
}

// Creates and initialises one component to read its bus counts; unprobed when either fails.
void probe(IPluginFactory* factory, const Uid& cid, plugin::PluginCapabilities& capabilities) {
  // Each probe gets its own host context. It is declared before the component, so the component is
  // released first when the function returns.
  const Vst3Ptr<HostApplication> host = make_host_object<HostApplication>();
  void* created = nullptr;
  if (factory->createInstance(cid.tuid(), IComponent::iid.tuid(), &created) != kResultOk ||
      created == nullptr) {
    return;
  }
  const auto component = Vst3Ptr<IComponent>::adopt(static_cast<IComponent*>(created));
  // When initialize fails, terminate is not called and probed stays false, leaving the counts as
  // they were.
  if (component->initialize(static_cast<IHostApplication*>(host.get())) != kResultOk) return;
  capabilities.event_input_buses = bus_count(component.get(), kEvent, kInput);
  capabilities.event_output_buses = bus_count(component.get(), kEvent, kOutput);
  capabilities.audio_input_buses = bus_count(component.get(), kAudio, kInput);
  capabilities.audio_output_buses = bus_count(component.get(), kAudio, kOutput);
  component->terminate();
  capabilities.probed = true;
}

}  // namespace

Expected<std::vector<plugin::PluginInfo>, AudioEngineError> scan_vst3_bundle(
    const fs::path& bundle) {
  if (std::getenv(kDisableModuleInfoVariable) == nullptr) {
    if (const std::optional<ModuleInfo> info = read_module_info(bundle)) {
      std::vector<plugin::PluginInfo> listed = module_info_to_plugin_infos(*info, bundle);
      // A listing with kMaxProbedClasses classes or fewer, or a missing or unreadable one, falls
      // through to loading the module, so those classes can be probed.
      if (listed.size() > kMaxProbedClasses) return listed;
    }
  }

  auto module = ModuleCache::process().get_or_load(bundle);
  if (!module) return Unexpected(module.error());
  // The result of lock_operations is kept to the end of the scan, so the factory calls below run
  // while it is held. Failing to get it ends the scan with its error.
  auto operations = (*module)->lock_operations();
  if (!operations) return Unexpected(operations.error());

  IPluginFactory* factory = (*module)->factory();
  const FactoryReader reader(factory);
  const std::string path = path_display(bundle);
  std::vector<plugin::PluginInfo> plugins;
  std::vector<Uid> class_ids;
  const int32 count = reader.count();
  for (int32 i = 0; i < count; ++i) {
    std::optional<FactoryReader::Class> entry = reader.read(i, path);
    // A class whose record cannot be read is skipped, as is any whose category lacks
    // kVstAudioEffectClass. class_ids stays index-aligned with plugins for the probe loop.
    if (!entry || entry->category.find(kVstAudioEffectClass) == std::string::npos) continue;
    plugins.push_back(std::move(entry->info));
    class_ids.push_back(entry->cid);
  }
  // Probing creates an instance per class, so a bundle with more than kMaxProbedClasses effects is
  // listed unprobed.
  if (plugins.size() <= kMaxProbedClasses) {
    for (std::size_t i = 0; i < plugins.size(); ++i) {
      probe(factory, class_ids[i], plugins[i].capabilities);
    }
  }
  return plugins;
}

std::optional<plugin::PluginInfo> describe_vst3_class(IPluginFactory* factory, const Uid& class_id,
                                                      const fs::path& bundle) {
  if (factory == nullptr) return std::nullopt;
  const FactoryReader reader(factory);
  const int32 count = reader.count();
  const std::string path = path_display(bundle);
  // Unlike the scan, no category filter applies here: the first class with a matching id is
  // described, and a class whose record cannot be read is passed over.
  for (int32 i = 0; i < count; ++i) {
    std::optional<FactoryReader::Class> entry = reader.read(i, path);
    if (entry && entry->cid == class_id) return std::move(entry->info);
  }
  return std::nullopt;
}

// Appends to bundles without clearing it. Links are followed, only the lower-case .vst3 extension
// matches, listing order is kept, and folders ending in .app, .framework or .bundle are not
// entered. A walk that hits a limit returns no bundles, so nothing is appended.
void find_vst3_bundles(const fs::path& folder, std::vector<fs::path>& bundles) {
  BundleWalkRules rules;
  rules.follow_links = true;
  rules.extension_ignores_case = false;
  rules.path_order = false;
  rules.closed_folder_suffixes = {".app", ".framework", ".bundle"};
  for (std::string& bundle : walk_bundle_folders({folder.native()}, rules).bundles) {
    bundles.emplace_back(std::move(bundle));
  }
}

}  // namespace daw::vst3
