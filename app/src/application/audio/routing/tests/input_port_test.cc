/*
 * Tests how a resolved input port turns its endpoint into a channel span, an input key and a
 * bounds check, and how resolve_input_port finds a port by id and accepts it only when the route's
 * layout and endpoint agree. Endpoints that are not contiguous, are wider than 16 channels or run
 * past channel 65535 have no checked span. Calling an accessor that needs the span on such an
 * endpoint ends the program.
 */
#include "korvanel/routing/input_port.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace korvanel::routing {
namespace {


const std::string kDevice = "name:v1:in:Interface";

// Every test port sits on the one device, so the keys built from them differ only in their channel
// fields.
ResolvedInputPort port(InputEndpoint endpoint) {
  return {kDevice, endpoint};
}

TEST(ResolvedInputPortTest, SpansKeysAndFits) {
  struct Case {
    InputEndpoint endpoint;
    std::uint16_t first, count;
  };
  const Case cases[] = {
      {MonoInputEndpoint{3}, 3, 1},          {StereoPairInputEndpoint{4, 5}, 4, 2},
      {ChannelsInputEndpoint{2, 16}, 2, 16}, {ChannelsInputEndpoint{65519, 16}, 65519, 16},
      {MonoInputEndpoint{65534}, 65534, 1},
  };
  for (const Case& c : cases) {
    const ResolvedInputPort p = port(c.endpoint);
    EXPECT_EQ(p.channel_span(), std::pair(c.first, c.count));
    EXPECT_EQ(p.input_key(), (InputKey{kDevice, c.first, c.count}));
    // The end is summed in 32 bits so that 65519 + 16 = 65535 cannot wrap; fits_within(end) holds
    // and fits_within(end - 1) fails, so the port needs exactly end channels.
    const std::uint32_t end = std::uint32_t{c.first} + c.count;
    EXPECT_TRUE(p.fits_within(static_cast<std::uint16_t>(end)));
    EXPECT_FALSE(p.fits_within(static_cast<std::uint16_t>(end - 1)));
  }
}

TEST(ResolvedInputPortTest, ABrokenEndpointHasNoSpan) {
  const InputEndpoint broken[] = {
      StereoPairInputEndpoint{4, 6},      // not contiguous
      StereoPairInputEndpoint{65535, 0},  // the right channel would wrap
      ChannelsInputEndpoint{0, 17},       // too wide
      ChannelsInputEndpoint{65520, 16},   // passes channel 65535
      MonoInputEndpoint{65535},           // passes channel 65535
  };
  for (const InputEndpoint& endpoint : broken) {
    EXPECT_EQ(port(endpoint).checked_channel_span(), std::nullopt);
  }
}

TEST(ResolvedInputPortDeathTest, ComputingTheSpanOfABrokenEndpointStopsTheProgram) {
  const std::string text = "ResolvedInputPort は検証済み contiguous endpoint を保持する";
  // Each accessor that needs the span (channel_span, input_key, fits_within) aborts with the same
  // message when the endpoint is broken.
  EXPECT_DEATH(port(StereoPairInputEndpoint{1, 3}).channel_span(), text);
  EXPECT_DEATH(port(ChannelsInputEndpoint{0, 17}).input_key(), text);
  EXPECT_DEATH(port(StereoPairInputEndpoint{65535, 0}).fits_within(2), text);
}

TEST(InputKeyTest, EqualKeysHashAlikeAndAnyFieldTellsThemApart) {
  const std::unordered_set<InputKey, InputKeyHash> keys{
      {kDevice, 0, 2}, {kDevice, 0, 2}, {std::nullopt, 0, 2},
      {kDevice, 1, 2}, {kDevice, 0, 1}, {"name:v1:in:Other", 0, 2}};
  // Six keys go in and the one exact duplicate collapses, while a null device, another start,
  // another width or another device each keep their own entry, so five remain.
  EXPECT_EQ(keys.size(), 5u);
}

CompiledInputRoute route(protocol::AudioPortLayoutInput layout, InputEndpoint endpoint) {
  return {"in", "In", layout, {kDevice, endpoint}};
}

TEST(ResolveInputPortTest, TheLayoutAndTheEndpointMustAgree) {
  struct Case {
    protocol::AudioPortLayoutInput layout;
    InputEndpoint endpoint;
    bool resolves;
  };
  const Case cases[] = {
      {protocol::MonoPortLayout{}, MonoInputEndpoint{1}, true},
      {protocol::StereoPortLayout{}, StereoPairInputEndpoint{2, 3}, true},
      {protocol::DiscretePortLayout{4}, ChannelsInputEndpoint{0, 4}, true},
      {protocol::StereoPortLayout{}, MonoInputEndpoint{1}, false},
      {protocol::MonoPortLayout{}, StereoPairInputEndpoint{2, 3}, false},
      {protocol::DiscretePortLayout{2}, StereoPairInputEndpoint{2, 3}, false},
      {protocol::StereoPortLayout{}, ChannelsInputEndpoint{0, 2}, false},
      {protocol::DiscretePortLayout{3}, ChannelsInputEndpoint{0, 4}, false},
      {protocol::StereoPortLayout{}, StereoPairInputEndpoint{2, 4}, false},
      {protocol::DiscretePortLayout{17}, ChannelsInputEndpoint{0, 17}, false},
      {protocol::DiscretePortLayout{16}, ChannelsInputEndpoint{65521, 16}, false},
  };
  // A layout takes only its own endpoint kind: mono with mono, stereo with a contiguous pair,
  // discrete N with exactly N channels; discrete 17 fails on width, and 65521 + 16 = 65537 fails
  // on range even though the counts agree.
  for (const Case& c : cases) {
    const InputPortTable table{{"in", route(c.layout, c.endpoint)}};
    const auto resolved = resolve_input_port(table, "in");
    EXPECT_EQ(resolved.has_value(), c.resolves) << "case " << (&c - cases);
    if (resolved) {
      EXPECT_EQ(*resolved, (ResolvedInputPort{kDevice, c.endpoint}));
    }
  }
}

TEST(ResolveInputPortTest, AnUnknownPortResolvesToNothing) {
  const InputPortTable table{{"in", route(protocol::MonoPortLayout{}, MonoInputEndpoint{0})}};
  // Lookup is by exact id, so "In" does not find "in", and an empty table finds nothing.
  EXPECT_EQ(resolve_input_port(table, "In"), std::nullopt);
  EXPECT_EQ(resolve_input_port({}, "in"), std::nullopt);
}

}  // namespace
}  // namespace korvanel::routing
