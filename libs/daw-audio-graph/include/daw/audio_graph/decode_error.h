#pragma once

// The error of turning an audio file into samples: either decoding failed or converting the
// decoded samples to another rate did. Callers that need text use fmt().

#include <string>
#include <utility>

namespace daw::audio_graph {

class DecodeError {
 public:
  enum class Kind { Decode, Resample };

  static DecodeError decode(std::string message) {
    return DecodeError(Kind::Decode, std::move(message));
  }
  static DecodeError resample(std::string message) {
    return DecodeError(Kind::Resample, std::move(message));
  }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  // "decode: <message>" or "resample: <message>".
  std::string fmt() const { return (kind_ == Kind::Decode ? "decode: " : "resample: ") + message_; }

  bool operator==(const DecodeError&) const = default;

 private:
  DecodeError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

}  // namespace daw::audio_graph
