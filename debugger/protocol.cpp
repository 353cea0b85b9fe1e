// Framing, reading and writing of protocol messages.
#include "protocol.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>

namespace quarvel::debugger {

// Takes at most one message or error off the front of buffer_. An empty result leaves the buffer
// as it was, so channel::read can feed more bytes and call again; an error always removes some
// bytes, so repeated calls move forward.
std::optional<incoming> framer::next() {
  const std::size_t end = buffer_.find("\r\n\r\n");
  if (end == std::string::npos) {
    // Without this limit, input that never sends the blank line would grow the buffer without end.
    if (buffer_.size() > largestHeader) {
      buffer_.clear();
      return incoming{std::nullopt, "a message header longer than 8192 bytes: dropped", false};
    }
    return std::nullopt;
  }
  if (end > largestHeader) {
    buffer_.erase(0, end + 4);
    return incoming{std::nullopt, "a message header longer than 8192 bytes: dropped", false};
  }
  const std::string header = buffer_.substr(0, end);
  std::optional<std::size_t> length;
  std::size_t from = 0;
  // The last line has no line break after it: eol becomes header.size(), so from passes the end
  // and the loop stops.
  while (from <= header.size()) {
    std::size_t eol = header.find("\r\n", from);
    if (eol == std::string::npos) eol = header.size();
    const std::string_view line(header.data() + from, eol - from);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      // Header names match in any case. The cast matters because tolower is undefined for negative
      // char values.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
      if (name == "content-length") {
        std::size_t n = 0;
        const auto [rest, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        // The digits must fill the whole value: "12x" stops before the end and leaves length as it
        // was. Of several valid headers, the last counts.
        if (!v.empty() && ec == std::errc() && rest == v.data() + v.size()) length = n;
      }
    }
    from = eol + 2;
  }
  // Checked before the sum below, so a huge length cannot wrap it around.
  if (!length || *length > largestBody) {
    buffer_.erase(0, end + 4);
    return incoming{
        std::nullopt,
        length ? fmt::format("a message of {} bytes is larger than 64 MiB: dropped", *length)
               : "a message header without a valid Content-Length: dropped",
        false};
  }
  if (buffer_.size() < end + 4 + *length) return std::nullopt;
  const std::string body = buffer_.substr(end + 4, *length);
  // Erased before parsing, so a body that is not JSON costs only itself and the next call starts
  // at the following header.
  buffer_.erase(0, end + 4 + *length);
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return incoming{std::nullopt, "a message that is not JSON", false};
  if (!parsed.is_object()) return incoming{std::nullopt, "a message that is not an object", false};
  return incoming{std::move(parsed), {}, false};
}

incoming channel::read() {
  std::array<char, 65536> chunk{};
  for (;;) {
    // One read may bring several messages, so those already buffered go out before the call that
    // can block.
    if (auto m = framer_.next()) return std::move(*m);
    const ssize_t got = ::read(in_, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    // End of input and a failed read both count as closed; a partial message still in framer_ is
    // not reported.
    if (got <= 0) return incoming{std::nullopt, {}, true};
    framer_.feed({chunk.data(), static_cast<std::size_t>(got)});
  }
}

bool channel::send(const nlohmann::json& message) {
  // The program's output may hold any bytes: what is not UTF-8 is replaced.
  const std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string text = fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body);
  std::size_t done = 0;
  // write may take only part of the text, so the loop goes on from done.
  while (done < text.size()) {
    const ssize_t put = ::write(out_, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

namespace {
constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    // Up to three bytes fill 24 bits from the top, missing ones as zero: 0x4D alone gives
    // 0x4D0000, whose sextets 19 and 16 make "TQ==".
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (n > 1) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) v |= bytes[i + 2];
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += n > 1 ? alphabet[v >> 6 & 63] : '=';
    out += n > 2 ? alphabet[v & 63] : '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t v = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (const char c : text) {
    if (c == '=') {
      ++padding;
      continue;
    }
    const std::size_t at = alphabet.find(c);
    if (at == std::string_view::npos || padding > 0) return std::nullopt;
    v = v << 6 | static_cast<std::uint32_t>(at);
    bits += 6;
    // "TQ" gathers 12 bits, 0x4D0; shifting out the 4 left over yields 0x4D. Older bits stay in v,
    // but the cast cuts them off.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(v >> bits));
    }
  }
  // Padding may be left out altogether, but if present it must complete a group of four: "TQ" and
  // "TQ==" pass, "TQ=" does not.
  if (padding > 2 || (text.size() % 4 != 0 && padding > 0)) return std::nullopt;
  return out;
}

}  // namespace quarvel::debugger
