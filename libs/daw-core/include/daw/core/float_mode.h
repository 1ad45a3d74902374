#pragma once

// This thread's floating-point control word (MXCSR, FPCR; 0 elsewhere), and setting it: a
// helper thread that shares a callback's work takes the callback thread's mode, so that both
// compute alike (flush-to-zero and denormals-are-zero, rounding).

#include <cstdint>

namespace daw {

std::uint64_t current_float_mode() noexcept;
void set_float_mode(std::uint64_t mode) noexcept;

}  // namespace daw
