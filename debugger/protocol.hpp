// The Debug Adapter Protocol's transport: JSON messages behind Content-Length
// headers, read from and written to file descriptors.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::debugger {

// What reading the next message gave.
struct incoming {
  std::optional<nlohmann::json> message;  // a whole message
  std::string error;                      // or what was wrong with the bytes read
  bool closed = false;                    // or the end of the input
};

// Splits a byte stream into messages, as they arrive in any pieces.
class framer {
 public:
  // Adds bytes read.
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next message or error in what has been fed; none while one is incomplete.
  std::optional<incoming> next();

  static constexpr std::size_t largestHeader = 8192;
  static constexpr std::size_t largestBody = 64u << 20;

 private:
  std::string buffer_;
};

// A connection: messages in from one descriptor, out to another (the same one
// for a socket).
class channel {
 public:
  channel(int in, int out) : in_(in), out_(out) {}
  // Blocks for the next message, error or the end.
  incoming read();
  // Writes a message with its header; false when the peer is gone.
  bool send(const nlohmann::json& message);

 private:
  int in_;
  int out_;
  framer framer_;
};

// Base64 as readMemory and writeMemory carry bytes.
std::string base64Encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace quarvel::debugger
