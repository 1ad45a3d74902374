/*
 * Keeps one listing of output and input devices behind a lock and hands out copies until a forced
 * call or invalidate drops it. The two list functions call get and return one side of the result.
 */
#include "daw/audio_device/device_list_cache.h"

#include "daw/audio_device/system_audio_backend.h"

namespace daw::audio_device {

AudioOutputDeviceInfo output_device_entry(const AudioDeviceInfo& info) {
  return {info.id, info.name, info.is_default, info.default_channels, info.max_channels};
}

AudioInputDeviceInfo input_device_entry(const AudioDeviceInfo& info) {
  // Input entries carry no default channel count; output entries do.
  return {info.id, info.name, info.is_default, info.max_channels};
}

AudioDeviceListCache::AudioDeviceListCache(std::shared_ptr<AudioBackend> backend)
    : backend_(std::move(backend)), lists_("audio device list cache") {}

Result<AudioDeviceLists> AudioDeviceListCache::get(bool force) {
  // The lock is held through the whole listing, so concurrent callers wait and then reuse the one
  // result.
  auto guard = lists_.lock();
  if (!guard) return fail(guard.error());
  std::optional<AudioDeviceLists>& cached = **guard;
  if (force) cached.reset();
  if (cached) return *cached;

  audio_default_host();
  auto outputs = backend_->enumerate_devices(AudioDeviceDirection::Output);
  // On any failure nothing is stored, so the next call lists again; under force, the old lists
  // were already dropped above.
  if (!outputs) return fail(outputs.error().to_string());
  AudioDeviceLists lists;
  lists.outputs.reserve(outputs->size());
  for (const AudioDeviceInfo& info : *outputs)
    lists.outputs.push_back(output_device_entry(info));
  auto inputs = backend_->enumerate_devices(AudioDeviceDirection::Input);
  if (!inputs) return fail(inputs.error().to_string());
  lists.inputs.reserve(inputs->size());
  for (const AudioDeviceInfo& info : *inputs)
    lists.inputs.push_back(input_device_entry(info));
  // The lists are stored only after both directions succeed; the caller gets its own copy.
  cached = lists;
  return lists;
}

void AudioDeviceListCache::invalidate() {
  if (auto guard = lists_.lock()) (**guard).reset();
}

Result<std::vector<AudioOutputDeviceInfo>> audio_list_devices_body(AudioDeviceListCache& cache,
                                                                   bool force) {
  auto lists = cache.get(force);
  if (!lists) return fail(lists.error());
  return std::move(lists->outputs);
}

Result<std::vector<AudioInputDeviceInfo>> audio_list_input_devices_body(AudioDeviceListCache& cache,
                                                                        bool force) {
  auto lists = cache.get(force);
  if (!lists) return fail(lists.error());
  return std::move(lists->inputs);
}

}  // namespace daw::audio_device
