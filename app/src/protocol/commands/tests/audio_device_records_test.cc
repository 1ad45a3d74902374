/*
 * Checks the compact JSON written for audio device lists and how the optional `force` argument of
 * `audio_list_devices` is read. Device records are written as objects with keys in a fixed order:
 * output records carry default and maximum output channels, and input records carry one channel
 * count. The argument test builds each payload through the sorted-key `InvokePayload` and reads it
 * with `read_optional_command_argument`.
 */
#include "korvanel/protocol/audio_device_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "command_arg_support.h"
#include "daw/core/json/command_arguments.h"
#include "daw/core/json/io.h"

namespace korvanel::protocol {
namespace {

using daw::audio_device::AudioInputDeviceInfo;
using daw::audio_device::AudioOutputDeviceInfo;
using daw::json::to_compact;

// Quotes inside the id and the name must come out escaped as \" in both fields, and a false
// default flag with zero channels is still written in full.
TEST(AudioDeviceRecords, DeviceListsInKeyOrder) {
  const std::vector<AudioOutputDeviceInfo> outputs{
      {"name:v1:out:Speakers (USB \"2\")", "Speakers (USB \"2\")", true, 2, 8},
      {"name:v1:out:system", "system", false, 0, 0}};
  EXPECT_EQ(to_compact(outputs),
            R"j([{"id":"name:v1:out:Speakers (USB \"2\")","name":"Speakers (USB \"2\")",)j"
            R"("isDefault":true,"defaultOutputChannels":2,"maxOutputChannels":8},)"
            R"({"id":"name:v1:out:system","name":"system","isDefault":false,)"
            R"("defaultOutputChannels":0,"maxOutputChannels":0}])");
  // An input channel count of 65535 is written unchanged, and an empty list is written as "[]".
  EXPECT_EQ(to_compact(std::vector<AudioInputDeviceInfo>{{"name:v1:in:Mic", "Mic", false, 65535}}),
            R"([{"id":"name:v1:in:Mic","name":"Mic","isDefault":false,"channels":65535}])");
  EXPECT_EQ(to_compact(std::vector<AudioInputDeviceInfo>{}), "[]");
}

TEST(AudioDeviceRecords, ForceIsAnOptionalBool) {
  struct Case {
    const char* arguments;
    std::optional<bool> force;
  };
  // An absent key and an explicit null both read successfully as nullopt, so the read result holds
  // an optional rather than failing.
  for (const Case c : {Case{"{}", std::nullopt}, Case{R"({"force": null})", std::nullopt},
                       Case{R"({"force": true})", true}, Case{R"({"force": false})", false}}) {
    const testing::InvokePayload payload(c.arguments);
    auto read = daw::json::read_optional_command_argument<bool>("audio_list_devices", "force",
                                                                payload.arguments());
    ASSERT_TRUE(read) << c.arguments;
    EXPECT_EQ(*read, c.force) << c.arguments;
  }
  // The integer 1 is not taken as true: the read fails, and its message must mention "a boolean".
  const testing::InvokePayload wrong(R"({"force": 1})");
  auto read = daw::json::read_optional_command_argument<bool>("audio_list_devices", "force",
                                                              wrong.arguments());
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("a boolean"), std::string::npos) << read.error();
}

}  // namespace
}  // namespace korvanel::protocol
