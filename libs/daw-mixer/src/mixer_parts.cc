/*
 * Builds a node's default parts and moves objects the mixer gives up out through Leftovers, a
 * holder with limited room where overflowing is fatal. DetachedNode tears down a detached node's
 * source and chain.
 */
#include "daw/mixer/mixer_parts.h"

#include "daw/core/fatal.h"
#include "daw/engine/plugin_effect_chain.h"
#include "daw/mixer/mixer.h"

namespace daw::mixer {

NodeParts NodeParts::complete() {
  return {engine::PluginEffectChain::new_boxed(Mixer::kEffectBlockFrames),
          std::vector<float>(Mixer::kBusBufferSamples, 0.0f)};
}

Leftovers::Leftovers() noexcept = default;
Leftovers::Leftovers(Leftovers&&) noexcept = default;
Leftovers& Leftovers::operator=(Leftovers&&) noexcept = default;
Leftovers::~Leftovers() = default;

SourcePtr Leftovers::take_source() noexcept { return take<SourcePtr>(); }

void Leftovers::overflow() noexcept { fatal("mixer leftovers overflow"); }

// Empty slots are skipped, and other's count is zeroed so that its moved-out items are never
// counted twice.
void Leftovers::append(Leftovers&& other) noexcept {
  for (auto& item : other.items()) {
    if (!std::holds_alternative<std::monostate>(item)) add(std::move(item));
  }
  other.count_ = 0;
}

void DetachedNode::teardown() {
  if (source) source->teardown();
  if (effects) effects->teardown();
}

}  // namespace daw::mixer
