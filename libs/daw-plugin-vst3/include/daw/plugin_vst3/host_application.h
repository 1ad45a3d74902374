#pragma once

// The host application: the context a plug-in's initialize receives. It names the host and
// creates the messages and attribute lists a plug-in asks for.

#include "daw/plugin_vst3/host_object.h"

namespace daw::vst3 {

// The name getName writes.
inline constexpr char16 kHostApplicationName[] = u"DAW Plugin Host";

class HostApplication final : public HostObject<IHostApplication> {
 public:
  tresult getName(String128 name) noexcept override;
  // An IAttributeList or IMessage (class and interface id both that interface's); the
  // caller holds the only reference.
  tresult createInstance(TUID cid, TUID interface_id, void** obj) noexcept override;
};

}  // namespace daw::vst3
