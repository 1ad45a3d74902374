#pragma once

// Numbers inside composed texts (error messages, keys): the shortest decimal that reads back
// to the same value, never with an exponent, and without ".0" when whole (4, 0.1, -0,
// 100000000000000000000). Not finite values read "NaN", "inf" and "-inf".

#include <string>

namespace daw {

std::string number_text(double value);
std::string number_text(float value);

}  // namespace daw
