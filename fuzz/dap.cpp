// libFuzzer target: the debug adapter's transport and argument fields. The input
// is a byte stream fed to the framer in pieces of a size its first byte gives;
// every message is an object that frames and reads back the same; every request's
// arguments are read by the field readers, which accept or refuse with a
// requestError; base64 decodes only what it encodes back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dap/fields.hpp"
#include "fuzz.hpp"
#include "protocol.hpp"

namespace {

using namespace quarvel::debugger;
using nlohmann::json;
using quarvel::fuzz::violated;

void readFields(const json& args) {
  for (const char* name : {"program", "expression", "value", "granularity", "memoryReference",
                           "offset", "count", "data", "line", "cwd", "stopOnEntry", "args"}) {
    try {
      (void)dap::field(args, name);
      (void)dap::stringField(args, name);
    } catch (const dap::requestError&) {
    }
    try {
      (void)dap::intField(args, name);
    } catch (const dap::requestError&) {
    }
    try {
      (void)dap::boolField(args, name);
    } catch (const dap::requestError&) {
    }
    try {
      (void)dap::listField(args, name);
    } catch (const dap::requestError&) {
    }
    try {
      (void)dap::placeField(args, name, name);
    } catch (const dap::requestError&) {
    }
  }
}

void checkBase64(std::string_view text) {
  const auto bytes = base64Decode(text);
  if (!bytes) return;
  const std::string again = base64Encode(*bytes);
  if (base64Decode(again) != bytes) violated("base64 does not decode what it encodes");
}

void checkMessage(const json& m) {
  if (!m.is_object()) violated("a message that is not an object");
  const std::string body = m.dump(-1, ' ', false, json::error_handler_t::replace);
  framer again;
  again.feed("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  const auto back = again.next();
  if (!back || !back->message) violated("a message does not frame back");
  if (body.find("\xEF\xBF\xBD") == std::string::npos && *back->message != m)
    violated("a message frames back otherwise");
  if (const json* args = dap::field(m, "arguments")) readFields(*args);
  if (const json* data = dap::field(m, "data"); data != nullptr && data->is_string())
    checkBase64(data->get<std::string>());
}

// Takes the next message or error out of the framer; false while none is whole.
bool takeOne(framer& f) {
  const std::optional<incoming> next = f.next();
  if (!next.has_value()) return false;
  const incoming& m = next.value();
  if (m.closed) violated("a framer that says the input ended");
  if (m.message.has_value()) {
    checkMessage(m.message.value());
  } else if (m.error.empty()) {
    violated("neither a message nor an error");
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = data[0] % 64 + 1;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  checkBase64(stream);
  framer f;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    f.feed(stream.substr(at, piece));
    while (takeOne(f)) {
    }
  }
  return 0;
}
