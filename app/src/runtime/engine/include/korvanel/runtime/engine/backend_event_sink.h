#pragma once

// The one sink between the native half and the page: it names each `BackendEvent`, writes
// its payload with the payload record's own writer and emits it through the application
// handle. Nothing flows back: a payload that cannot be written or an emit the page refuses
// is dropped, since no producer could do anything about it.

#include <memory>

#include "daw/core/expected.h"
#include "daw/core/json/reply.h"
#include "daw/core/page_event_emitter.h"
#include "korvanel/runtime/engine/backend_event.h"

namespace korvanel::runtime {

// The page event name and compact JSON payload of `event`. `DevicesChanged` carries the
// payload null and `CaptureProgress` a JSON array; every other payload is an object.
daw::Result<daw::json::EventMessage> write_backend_event(const BackendEvent& event);

// Writes and emits `event` on the calling thread; failures are dropped.
void forward_backend_event(daw::PageEventEmitter& app, const BackendEvent& event);

// The shared sink around the application handle. Callable from any thread at once: it holds
// no state of its own beyond `app`, whose emit is thread-safe. `app` must not be null.
BackendEventSink forward_backend_event_sink(std::shared_ptr<daw::PageEventEmitter> app);

}  // namespace korvanel::runtime
