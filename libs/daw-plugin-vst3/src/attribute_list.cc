/*
 * Keeps VST3 attributes in a guarded map from key text to one stored value (int64, double, UTF-16
 * string or byte vector), and pairs a message id string with such a list. Each setter checks its
 * arguments and replaces whatever the key held. Each getter answers kResultFalse when the key is
 * missing or holds a different kind of value.
 */
#include "daw/plugin_vst3/attribute_list.h"

#include <cstring>

#include "daw/plugin_vst3/vst3_text.h"
#include "null_out_param.h"

namespace daw::vst3 {

namespace {

// Keys are compared as their bytes up to the NUL, turned into UTF-8 by fixed_text_to_string.
std::string attribute_key(AttrID id) {
  return fixed_text_to_string(id, std::strlen(id));
}

}  // namespace

tresult AttributeList::store(AttrID id, AttributeValue value) {
  auto values = values_.lock();
  // When the guarded map cannot be locked, the call reports kResultFalse rather than an argument
  // error.
  if (!values) return kResultFalse;
  (**values).insert_or_assign(attribute_key(id), std::move(value));
  return kResultOk;
}

template <typename T>
tresult AttributeList::load(AttrID id, T& out) {
  auto values = values_.lock();
  if (!values) return kResultFalse;
  const auto found = (**values).find(attribute_key(id));
  if (found == (**values).end()) return kResultFalse;
  // A key that holds another kind of value fails here: after setFloat, getInt on the same key
  // gives kResultFalse.
  const T* stored = std::get_if<T>(&found->second);
  if (stored == nullptr) return kResultFalse;
  out = *stored;
  return kResultOk;
}

tresult AttributeList::setInt(AttrID id, int64 value) noexcept {
  if (id == nullptr) return kInvalidArgument;
  return store(id, value);
}

tresult AttributeList::getInt(AttrID id, int64& value) noexcept {
  // is_null catches an out reference whose address is null.
  if (id == nullptr || is_null(&value)) return kInvalidArgument;
  return load(id, value);
}

tresult AttributeList::setFloat(AttrID id, double value) noexcept {
  if (id == nullptr) return kInvalidArgument;
  return store(id, value);
}

tresult AttributeList::getFloat(AttrID id, double& value) noexcept {
  if (id == nullptr || is_null(&value)) return kInvalidArgument;
  return load(id, value);
}

tresult AttributeList::setString(AttrID id, const TChar* string) noexcept {
  if (id == nullptr || string == nullptr) return kInvalidArgument;
  std::size_t length = 0;
  // The scan stops at kMaxAttributeStringUnits, so an unterminated string is never read past that
  // bound. Reaching the bound means no NUL was found in time, and the string is refused.
  while (length < kMaxAttributeStringUnits && string[length] != 0)
    ++length;
  if (length == kMaxAttributeStringUnits) return kInvalidArgument;
  return store(id, std::u16string(string, length));
}

tresult AttributeList::getString(AttrID id, TChar* string, uint32 sizeInBytes) noexcept {
  if (id == nullptr || string == nullptr || sizeInBytes <= 1) return kInvalidArgument;
  auto values = values_.lock();
  if (!values) return kResultFalse;
  const auto found = (**values).find(attribute_key(id));
  if (found == (**values).end()) return kResultFalse;
  const auto* text = std::get_if<std::u16string>(&found->second);
  if (text == nullptr) return kResultFalse;
  // sizeInBytes counts bytes of two-byte units, and one unit is kept for the NUL. With sizeInBytes
  // 10 there are 5 units, so a 4-unit text fits and a 5-unit text fails with an empty result.
  if (text->size() >= sizeInBytes / 2) {
    string[0] = 0;
    return kResultFalse;
  }
  std::memcpy(string, text->data(), text->size() * sizeof(TChar));
  string[text->size()] = 0;
  return kResultOk;
}

tresult AttributeList::setBinary(AttrID id, const void* data, uint32 sizeInBytes) noexcept {
  // A null pointer is accepted only with a zero size, which stores an empty vector.
  if (id == nullptr || (data == nullptr && sizeInBytes > 0)) return kInvalidArgument;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return store(id, bytes == nullptr ? std::vector<std::uint8_t>()
                                    : std::vector<std::uint8_t>(bytes, bytes + sizeInBytes));
}

tresult AttributeList::getBinary(AttrID id, const void*& data, uint32& sizeInBytes) noexcept {
  if (id == nullptr || is_null(&data) || is_null(&sizeInBytes)) return kInvalidArgument;
  auto values = values_.lock();
  if (!values) return kResultFalse;
  const auto found = (**values).find(attribute_key(id));
  if (found == (**values).end()) return kResultFalse;
  const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&found->second);
  if (bytes == nullptr) return kResultFalse;
  // Stays valid until the key is replaced or the list goes.
  data = bytes->data();
  sizeInBytes = static_cast<uint32>(bytes->size());
  return kResultOk;
}

Message::Message() : attributes_(make_host_object<AttributeList>()) {}

FIDString Message::getMessageID() noexcept {
  auto id = id_.lock();
  if (!id) return "";
  // Valid until the next setMessageID.
  return (**id).c_str();
}

void Message::setMessageID(FIDString id) noexcept {
  // The copy is made before the lock is taken; a null id stores the empty string.
  std::string copy = id == nullptr ? std::string() : std::string(id);
  auto stored = id_.lock();
  if (!stored) return;
  **stored = std::move(copy);
}

IAttributeList* Message::getAttributes() noexcept {
  // The list stays owned by the message, and no reference is added for the caller.
  return attributes_.get();
}

}  // namespace daw::vst3
