#include "korvanel/bootstrap/event_sink.h"

#include "korvanel/interface/commands/event_payloads.h"

namespace korvanel::bootstrap {

void EventSink::devices_changed() {
  (void)emit(interface::commands::kAudioDevicesChangedEvent, "null");
}

}  // namespace korvanel::bootstrap
