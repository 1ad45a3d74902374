/*
 * Answers a plug-in's requests to the host: it gives a fixed name, and creates new attribute lists
 * and messages on request.
 */
#include "daw/plugin_vst3/host_application.h"

#include <cstring>

#include "daw/plugin_vst3/attribute_list.h"

namespace daw::vst3 {

tresult HostApplication::getName(String128 name) noexcept {
  if (name == nullptr) return kInvalidArgument;
  // The name is exactly 16 UTF-16 units, which fits the 128-unit buffer.
  static_assert(sizeof(kHostApplicationName) == 16 * sizeof(char16));
  std::memcpy(name, kHostApplicationName, sizeof(kHostApplicationName));
  return kResultOk;
}

tresult HostApplication::createInstance(TUID cid, TUID interface_id, void** obj) noexcept {
  if (cid == nullptr || interface_id == nullptr || obj == nullptr) return kInvalidArgument;
  *obj = nullptr;
  // Both ids must name the same interface. Each request creates a new object, and detach hands its
  // reference to the caller.
  const auto asks_for = [&](const Uid& id) { return id.matches(cid) && id.matches(interface_id); };
  if (asks_for(IAttributeList::iid)) {
    *obj = static_cast<IAttributeList*>(make_host_object<AttributeList>().detach());
    return kResultOk;
  }
  if (asks_for(IMessage::iid)) {
    *obj = static_cast<IMessage*>(make_host_object<Message>().detach());
    return kResultOk;
  }
  return kNoInterface;
}

}  // namespace daw::vst3
