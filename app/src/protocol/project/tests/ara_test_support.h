#pragma once

// One small archive shared by the ARA record tests, in its written form.

#include <string_view>

namespace korvanel::project::ara_test {

inline constexpr const char* kAbcSha256 =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The archive of the bytes "abc" with the identity {"f", "d", "P", "M", "", "1"}.
inline constexpr std::string_view kAbcArchiveJson =
    R"({"factoryId":"f","documentArchiveId":"d","pluginName":"P","manufacturerName":"M",)"
    R"("informationUrl":"","pluginVersion":"1","byteLength":3,)"
    R"("sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",)"
    R"("dataBase64":"YWJj"})";

}  // namespace korvanel::project::ara_test
