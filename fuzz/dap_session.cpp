// libFuzzer target: the debug adapter's requests, served in process by a session
// over a C program. The input is a stream of framed messages; each request gets
// a seq of its own and goes to the session after an initialize, a launch of the
// program (its arguments the input's first launch's, but for its paths, which are
// the program's own files) and a configurationDone; then the input ends. Every
// request must be answered exactly once, and the adapter's seq rise by one.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dap/loop.hpp"
#include "fuzz.hpp"
#include "protocol.hpp"

namespace {

using namespace quarvel::debugger;
using nlohmann::json;
using quarvel::fuzz::violated;

const std::string program = QUARVEL_FUZZ_PROGRAM;

// The requests of the input, whole messages only, in order.
std::vector<json> requestsOf(std::string_view stream) {
  std::vector<json> out;
  framer f;
  f.feed(stream);
  for (;;) {
    const std::optional<incoming> next = f.next();
    if (!next.has_value()) return out;
    if (next.value().message.has_value()) out.push_back(next.value().message.value());
  }
}

// A launch with the input's arguments, its paths the program's own.
json launchOf(const std::vector<json>& requests) {
  json args = json::object();
  for (const json& r : requests) {
    if (r.value("command", json()) == "launch" && r.contains("arguments") &&
        r["arguments"].is_object()) {
      args = r["arguments"];
      break;
    }
  }
  args["program"] = program;
  for (const char* path : {"cwd", "stdin", "labels"}) args.erase(path);
  if (args.contains("debugInfo")) args["debugInfo"] = program + ".dbg";
  return {{"type", "request"}, {"command", "launch"}, {"arguments", std::move(args)}};
}

// What the session wrote, as messages.
std::vector<json> written(int fd) {
  std::string bytes;
  std::vector<char> chunk(1 << 16);
  lseek(fd, 0, SEEK_SET);
  for (ssize_t got = 0; (got = ::read(fd, chunk.data(), chunk.size())) > 0;)
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  if (ftruncate(fd, 0) != 0) violated("cannot empty the session's output");
  lseek(fd, 0, SEEK_SET);
  std::vector<json> out;
  framer f;
  f.feed(bytes);
  for (;;) {
    const std::optional<incoming> next = f.next();
    if (!next.has_value()) return out;
    if (!next.value().message.has_value()) violated("the session wrote a malformed message");
    out.push_back(next.value().message.value());
  }
}

void checkAnswers(const std::vector<json>& out, std::int64_t requests) {
  std::set<std::int64_t> answered;
  std::int64_t seq = 0;
  for (const json& m : out) {
    if (m.at("seq").get<std::int64_t>() != seq + 1) violated("the session's seq does not rise");
    seq = m.at("seq").get<std::int64_t>();
    if (m.at("type") != "response") continue;
    const auto to = m.at("request_seq").get<std::int64_t>();
    if (to < 1 || to > requests) violated("an answer to a request never sent");
    if (!answered.insert(to).second) violated("a request answered twice");
  }
  if (static_cast<std::int64_t>(answered.size()) != requests) violated("a request not answered");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int out = memfd_create("session", 0);
  if (out < 0) violated("cannot make the session's output");
  const std::vector<json> input = requestsOf({reinterpret_cast<const char*>(data), size});
  std::vector<json> requests = {
      {{"type", "request"}, {"command", "initialize"}, {"arguments", {{"adapterID", "fuzz"}}}},
      launchOf(input),
      {{"type", "request"},
       {"command", "launch"},
       {"arguments", {{"program", program}, {"stopOnEntry", true}}}},
      {{"type", "request"}, {"command", "configurationDone"}}};
  for (const json& m : input) {
    // Only what the session takes for a request is answered.
    if (m.value("type", json()) == "request" && m.contains("command") && m["command"].is_string())
      requests.push_back(m);
  }
  dap::inbox in;
  std::int64_t seq = 0;
  for (json& r : requests) {
    r["seq"] = ++seq;
    in.push(incoming{r, {}, false});
  }
  in.push(incoming{std::nullopt, {}, true});
  channel connection(-1, out);
  dap::session s(connection, in, nullptr, nullptr);
  s.serve();
  checkAnswers(written(out), seq);
  return 0;
}
