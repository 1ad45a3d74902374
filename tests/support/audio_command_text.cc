/*
 * Renders runtime audio commands as short text lines that tests can compare. Node ids go through
 * node(), which prefers names the test gave with name() and otherwise sorts the id into the
 * master, a return bus or a folder bus, or prints it in decimal. operator() visits the command's
 * payload variant and writes one fixed phrase for each alternative, using node() for nodes and
 * record() for input records. The list overload applies it to each command in turn.
 */
#include "audio_command_text.h"

#include <sstream>
#include <type_traits>
#include <utility>
#include <variant>

#include "daw/audio_graph/mixer_node_ids.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/metronome.h"
#include "korvanel/runtime/plugin_chain_kinds.h"

namespace korvanel::testing {

std::string CommandText::node(std::uint64_t id) const {
  namespace ag = daw::audio_graph;
  // A name the test gave wins over the id's family, so a test can rename even the master node.
  if (const auto found = names_.find(id); found != names_.end()) return found->second;
  const ag::FixedNodeRef ref = ag::classify_node_id(id);
  switch (ref.family) {
    case ag::NodeFamily::kMaster:
      return "master";
    case ag::NodeFamily::kReturnBus:
      return "return" + std::to_string(ref.index);
    case ag::NodeFamily::kFolderBus:
      return "folder" + std::to_string(ref.index);
    case ag::NodeFamily::kOrdinary:
      break;
  }
  // An ordinary id with no test name prints as its plain decimal value, e.g. "4242".
  return std::to_string(id);
}

std::string CommandText::operator()(const runtime::AudioCommand& command) const {
  namespace cmd = runtime::cmd;
  std::ostringstream out;
  // Each payload alternative is matched at compile time by its decayed type; an alternative with
  // no branch falls to the last else and prints its numeric kind.
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, cmd::SetVolume>) {
          out << "volume " << node(k.node) << " " << k.db;
        } else if constexpr (std::is_same_v<K, cmd::SetPan>) {
          out << "pan " << node(k.node) << " " << k.pan;
        } else if constexpr (std::is_same_v<K, cmd::SetMute>) {
          out << "mute " << node(k.node) << " " << (k.muted ? "on" : "off");
        } else if constexpr (std::is_same_v<K, cmd::SetSolo>) {
          out << "solo " << node(k.node) << " " << (k.soloed ? "on" : "off");
        } else if constexpr (std::is_same_v<K, cmd::SetVolumeByKey>) {
          // By-key commands print the key they carry instead of a node name, e.g. "volume key=t1
          // -6".
          out << "volume key=" << *k.key << " " << k.db;
        } else if constexpr (std::is_same_v<K, cmd::SetPanByKey>) {
          out << "pan key=" << *k.key << " " << k.pan;
        } else if constexpr (std::is_same_v<K, cmd::SetMuteByKey>) {
          out << "mute key=" << *k.key << " " << (k.muted ? "on" : "off");
        } else if constexpr (std::is_same_v<K, cmd::SetSoloByKey>) {
          out << "solo key=" << *k.key << " " << (k.soloed ? "on" : "off");
        } else if constexpr (std::is_same_v<K, cmd::SetTrackSends>) {
          out << "sends " << node(k.node) << " [";
          // A null send list prints as "[]", the same as an empty one; each send prints as
          // gain/trim/r<target>/post or pre, with a space between sends.
          if (k.sends) {
            for (std::size_t i = 0; i < k.sends->size(); ++i) {
              const auto& s = (*k.sends)[i];
              // int{} makes small integer fields print as numbers even when their type would
              // stream as a character.
              out << (i == 0 ? "" : " ") << s.gain << "/" << s.trim << "/r" << int{s.target}
                  << "/" << (s.post_fader ? "post" : "pre");
            }
          }
          out << "]";
        } else if constexpr (std::is_same_v<K, cmd::SetNodeOutput>) {
          // Only kind 1 names a folder bus, with its slot; any other kind prints as master, e.g.
          // kind 1 and slot 3 give "output <node> folder 3".
          out << "output " << node(k.node)
              << (k.kind == 1 ? " folder " + std::to_string(k.slot) : std::string(" master"));
        } else if constexpr (std::is_same_v<K, cmd::SetBusRoute>) {
          // An enabled route prints its target folder, e.g. slot 2 and target 5 give "route
          // folder2 under folder5"; a disabled one ends in "top".
          out << "route folder" << int{k.slot}
              << (k.enabled ? " under folder" + std::to_string(k.target) : std::string(" top"));
        } else if constexpr (std::is_same_v<K, cmd::SetMasterGain>) {
          out << "master gain " << k.gain;
        } else if constexpr (std::is_same_v<K, cmd::Batch>) {
          // A batch prints only its size, so two batches of equal size give equal texts whatever
          // they contain.
          out << "batch of " << k.list.size();
        } else if constexpr (std::is_same_v<K, cmd::SetGainTrim>) {
          out << "trim " << node(k.node) << " " << k.db;
        } else if constexpr (std::is_same_v<K, cmd::SetGainTrimByKey>) {
          out << "trim key=" << *k.key << " " << k.db;
        } else if constexpr (std::is_same_v<K, cmd::SetSendTrim>) {
          out << "send trim " << node(k.node) << " r" << int{k.target} << " " << k.trim;
        } else if constexpr (std::is_same_v<K, cmd::AddTrackTap>) {
          out << "tap " << node(k.node);
        } else if constexpr (std::is_same_v<K, cmd::AddReturnTap>) {
          out << "tap return slot " << int{k.slot};
        } else if constexpr (std::is_same_v<K, cmd::SetNodeRoute>) {
          // The integer value of the change kind indexes this table, so values 0, 1 and 2 print as
          // keep, set and remove.
          static constexpr const char* kChanges[] = {"keep", "set", "remove"};
          out << "input route " << node(k.node) << " " << record(k.route) << " source "
              << kChanges[static_cast<int>(k.change.kind)];
        } else if constexpr (std::is_same_v<K, cmd::SetNodeInput>) {
          out << "owner input " << node(k.node) << " " << record(k.input)
              << (k.source ? " source" : " no source");
        } else if constexpr (std::is_same_v<K, cmd::AttachNode>) {
          // A null key prints as the word "null".
          out << "attach " << node(k.node) << " key=" << (k.key ? *k.key : "null");
        } else if constexpr (std::is_same_v<K, cmd::DetachNode>) {
          out << "detach " << node(k.node);
        } else if constexpr (std::is_same_v<K, cmd::RemoveNode>) {
          out << "remove node " << node(k.node);
        } else if constexpr (std::is_same_v<K, cmd::RemoveLink>) {
          out << "unlink " << node(k.node);
        } else if constexpr (std::is_same_v<K, cmd::SetNodeMeter>) {
          // A meter with a cell prints just the node; without one, " none" follows.
          out << "meter " << node(k.node) << (k.cell ? "" : " none");
        } else if constexpr (std::is_same_v<K, cmd::ConfigureMetronome>) {
          // The payload counts as a Metronome only if it holds one; a null payload or one of
          // another type prints "metronome none". Otherwise the text gives its enabled state,
          // beats per bar, tempo and the number of scheduled clicks.
          const auto* metronome =
              k.metronome ? k.metronome->as_any().template as<runtime::Metronome>() : nullptr;
          if (metronome == nullptr) {
            out << "metronome none";
          } else {
            out << "metronome " << (metronome->enabled() ? "on" : "off") << " bar "
                << metronome->beats_per_bar() << " bpm " << metronome->bpm() << " clicks "
                << metronome->schedule().size();
          }
        } else if constexpr (std::is_same_v<K, cmd::InsertPlugin>) {
          // An effect insert prints only the node; every other chain kind prints as midi with its
          // expected slot count.
          if (runtime::insert_chain_of(k) == runtime::InsertChainKind::kEffect) {
            out << "insert effect " << node(k.node);
          } else {
            out << "insert midi " << node(k.node) << " slot " << int{k.expected_slots};
          }
        } else if constexpr (std::is_same_v<K, cmd::ReserveMidiProcessorSlot>) {
          out << "reserve midi " << node(k.node) << " slot " << int{k.expected_slots};
        } else if constexpr (std::is_same_v<K, cmd::RemovePlugin>) {
          const auto chain = runtime::removal_chain_of(k);
          // A removal that targets neither the effect chain nor the MIDI processor chain prints
          // "nothing".
          out << "remove "
              << (chain == runtime::RemovalChainKind::kEffect          ? "effect"
                  : chain == runtime::RemovalChainKind::kMidiProcessor ? "midi"
                                                                       : "nothing")
              << " " << node(k.node) << " slot " << int{k.slot};
        } else if constexpr (std::is_same_v<K, cmd::SetPluginBypass>) {
          const auto target = runtime::bypass_target_of(k);
          out << "bypass ";
          // An instrument bypass has no slot to show; effect and midi bypasses print theirs.
          if (target == runtime::PluginTarget::kInstrument) {
            out << "instrument " << node(k.node);
          } else {
            out << (target == runtime::PluginTarget::kEffect ? "effect " : "midi ")
                << node(k.node) << " slot " << int{k.slot};
          }
          out << (k.bypassed ? " on" : " off");
        } else if constexpr (std::is_same_v<K, cmd::ReorderPlugins>) {
          out << "reorder "
              << (runtime::reorder_chain_of(k) == runtime::ReorderChainKind::kEffect ? "effects "
                                                                                     : "midi ")
              << node(k.node) << " [";
          // The order's entries print in brackets with a space between them, e.g. "[2 0 1]".
          for (std::size_t i = 0; i < k.order.size(); ++i) {
            out << (i == 0 ? "" : " ") << int{k.order[i]};
          }
          out << "]";
        } else {
          out << "kind " << int{command.kind()};
        }
      },
      command.payload);
  return out.str();
}

std::string CommandText::record(const std::optional<daw::mixer::NodeRecord>& record) {
  if (!record) return "none";
  std::string text = std::to_string(record->tag);
  // A record without a key prints only its tag, with no colon.
  if (record->key) text += ":" + *record->key;
  return text;
}

std::vector<std::string> CommandText::operator()(
    const std::vector<runtime::AudioCommand>& list) const {
  std::vector<std::string> texts;
  // The texts keep the order of the commands, one per command; an empty list gives an empty
  // vector.
  for (const auto& command : list)
    texts.push_back((*this)(command));
  return texts;
}

}  // namespace korvanel::testing
