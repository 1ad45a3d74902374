#pragma once

namespace daw::vst3 {

// Out parameters are references in the interface, yet a plug-in can still pass a null
// pointer through them; the volatile read keeps the check from being assumed away. The
// address is taken where the reference arrives, never bound to a second reference: the
// undefined behaviour sanitizer reports a null one at each binding.
inline bool is_null(const void* out) {
  const void* volatile address = out;
  return address == nullptr;
}

}  // namespace daw::vst3
