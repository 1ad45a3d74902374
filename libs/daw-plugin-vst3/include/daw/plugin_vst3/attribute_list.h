#pragma once

// The attribute lists and messages a plug-in asks the host to create (through
// IHostApplication::createInstance) to talk between its processor and its controller. Both
// take their own lock in every method; a poisoned attribute lock answers kResultFalse.
//
// A key is the attribute id up to its NUL, as UTF-8 with ill-formed sequences replaced.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "daw/core/poison_mutex.h"
#include "daw/plugin_vst3/host_object.h"

namespace daw::vst3 {

// The longest text setString takes, in code units before its NUL.
inline constexpr std::size_t kMaxAttributeStringUnits = 1'048'576;

// Integer, float, UTF-16 text without its NUL, or bytes.
using AttributeValue = std::variant<int64, double, std::u16string, std::vector<std::uint8_t>>;

class AttributeList final : public HostObject<IAttributeList> {
 public:
  tresult setInt(AttrID id, int64 value) noexcept override;
  tresult getInt(AttrID id, int64& value) noexcept override;
  tresult setFloat(AttrID id, double value) noexcept override;
  tresult getFloat(AttrID id, double& value) noexcept override;
  tresult setString(AttrID id, const TChar* string) noexcept override;
  tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) noexcept override;
  tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) noexcept override;
  tresult getBinary(AttrID id, const void*& data, uint32& sizeInBytes) noexcept override;

 private:
  using Values = std::unordered_map<std::string, AttributeValue>;
  tresult store(AttrID id, AttributeValue value);
  template <typename T>
  tresult load(AttrID id, T& out);

  PoisonMutex<Values> values_{"VST3 attribute list"};
};

class Message final : public HostObject<IMessage> {
 public:
  // An empty id and a new, empty attribute list of its own.
  Message();

  FIDString getMessageID() noexcept override;
  void setMessageID(FIDString id) noexcept override;
  IAttributeList* getAttributes() noexcept override;

 private:
  Vst3Ptr<AttributeList> attributes_;
  PoisonMutex<std::string> id_{"VST3 message"};
};

}  // namespace daw::vst3
