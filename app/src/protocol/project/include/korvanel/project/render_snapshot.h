#pragma once

// What the page recorded about the last rendering of a clip's generator code: hash texts over
// its inputs and output and, optionally, how its random numbers were seeded. Stored and
// compared only; nothing here computes or checks a hash.

#include <cstdint>
#include <optional>
#include <string>

#include "daw/core/json/record.h"

namespace korvanel::project {

struct RenderRngProvenance {
  std::uint8_t contract_version = 0;
  std::string algorithm;
  std::string seed_derivation;
  std::optional<std::uint32_t> initial_seed;
  bool operator==(const RenderRngProvenance&) const = default;
};

// A seed of 0 is a seed and is written; only an absent one is left out.
constexpr auto json_record(RenderRngProvenance*) {
  using daw::json::field;
  using P = RenderRngProvenance;
  return daw::json::record<P>("RenderRngProvenance", field("contractVersion", &P::contract_version),
                              field("algorithm", &P::algorithm),
                              field("seedDerivation", &P::seed_derivation),
                              field("initialSeed", &P::initial_seed).or_default().skip_if_none());
}

struct RenderSnapshot {
  std::string code_hash;
  std::string notes_hash;
  std::optional<std::string> libs_hash;
  std::optional<std::string> macros_hash;
  std::optional<std::string> input_fingerprint;
  std::optional<std::string> output_hash;
  std::optional<RenderRngProvenance> rng;
  bool operator==(const RenderSnapshot&) const = default;
};

// "libsHash" is always written (null when absent); the optional fields after it are left out
// when absent. The written form feeds the mirror's checksum, so both rules matter.
constexpr auto json_record(RenderSnapshot*) {
  using daw::json::field;
  using S = RenderSnapshot;
  return daw::json::record<S>(
      "RenderSnapshot", field("codeHash", &S::code_hash), field("notesHash", &S::notes_hash),
      field("libsHash", &S::libs_hash).or_default(),
      field("macrosHash", &S::macros_hash).or_default().skip_if_none(),
      field("inputFingerprint", &S::input_fingerprint).or_default().skip_if_none(),
      field("outputHash", &S::output_hash).or_default().skip_if_none(),
      field("rng", &S::rng).or_default().skip_if_none());
}

}  // namespace korvanel::project
