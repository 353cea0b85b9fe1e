// The message loop: requests read by a thread of their own, the program's output
// captured, each request dispatched to its handler and answered.
#include "dap/loop.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "dap/breakpoints.hpp"
#include "dap/execution.hpp"
#include "dap/fields.hpp"
#include "dap/inspection.hpp"
#include "dap/lifecycle.hpp"
#include "dap/memory.hpp"
#include "dap/variables.hpp"

namespace quarvel::debugger::dap {

using nlohmann::json;

// The program's standard output or error: a pipe on descriptor 1 or 2, emptied
// by a thread as it fills (so that a program that prints much never blocks) and
// by the loop after each slice, both under one lock so that nothing is reordered.
class capture {
 public:
  explicit capture(int fd) {
    std::array<int, 2> ends{};
    if (pipe(ends.data()) != 0) throw std::runtime_error(std::strerror(errno));
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    dup2(ends[1], fd);
    ::close(ends[1]);
    state_ = std::make_shared<shared>();
    state_->fd = ends[0];
    std::thread([s = state_] {
      for (;;) {
        pollfd p{s->fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return;
        const std::lock_guard lock(s->mutex);
        if (!s->drain()) return;
      }
    }).detach();
  }
  std::string take() {
    const std::lock_guard lock(state_->mutex);
    state_->drain();
    return std::exchange(state_->text, {});
  }

 private:
  struct shared {
    int fd = -1;
    std::mutex mutex;
    std::string text;
    // False once the pipe is closed.
    bool drain() {
      std::array<char, 65536> chunk{};
      for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got > 0) {
          text.append(chunk.data(), static_cast<std::size_t>(got));
          continue;
        }
        return got < 0 && (errno == EAGAIN || errno == EINTR);
      }
    }
  };
  std::shared_ptr<shared> state_;
};

namespace {

// Instructions a slice runs before the loop looks at its messages again.
constexpr std::uint64_t sliceInstructions = 200'000;

// Each request's handler, by the file that serves it.
const std::map<std::string, handler>& handlers() {
  static const std::map<std::string, handler> all = {
      // lifecycle.cpp
      {"initialize", &initialize},
      {"launch", &launch},
      {"configurationDone", &configurationDone},
      {"restart", &restart},
      {"terminate", &terminate},
      {"disconnect", &disconnect},
      // breakpoints.cpp
      {"setBreakpoints", &setBreakpoints},
      {"setFunctionBreakpoints", &setFunctionBreakpoints},
      {"setInstructionBreakpoints", &setInstructionBreakpoints},
      {"setExceptionBreakpoints", &setExceptionBreakpoints},
      {"dataBreakpointInfo", &dataBreakpointInfo},
      {"setDataBreakpoints", &setDataBreakpoints},
      // execution.cpp
      {"continue", &continueRequest},
      {"next", &next},
      {"stepIn", &stepIn},
      {"stepOut", &stepOut},
      {"pause", &pause},
      {"stepBack", &stepBack},
      {"reverseContinue", &reverseContinue},
      // inspection.cpp
      {"threads", &threads},
      {"stackTrace", &stackTrace},
      {"evaluate", &evaluateRequest},
      {"loadedSources", &loadedSources},
      {"source", &sourceRequest},
      // variables.cpp
      {"scopes", &scopes},
      {"variables", &variables},
      {"setVariable", &setVariable},
      // memory.cpp
      {"readMemory", &readMemory},
      {"writeMemory", &writeMemory},
      {"disassemble", &disassembleRequest},
  };
  return all;
}

}  // namespace

void run(int in, int out) {
  capture programOut(1);
  capture programErr(2);
  channel connection(in, out);
  auto messages = std::make_shared<inbox>();
  std::thread([messages, in] {
    channel reader(in, -1);
    for (;;) {
      incoming m = reader.read();
      const bool closed = m.closed;
      messages->push(std::move(m));
      if (closed) return;
    }
  }).detach();
  session s(connection, *messages, &programOut, &programErr);
  s.serve();
}

session::session(channel& out, inbox& in, capture* programOut, capture* programErr)
    : out_(out), in_(in), stdout_(programOut), stderr_(programErr) {}

void session::serve() {
  while (!done) {
    if (running) {
      if (auto m = in_.tryPop()) {
        handle(std::move(*m));
        continue;
      }
      const std::optional<event> e = program->advance(sliceInstructions);
      flushOutput();
      if (e) finish(*e);
      continue;
    }
    handle(in_.wait());
  }
}

void session::send(json message) {
  message["seq"] = seq_++;
  if (!out_.send(message)) done = true;
}

void session::sendEvent(const char* name, json body) {
  send({{"type", "event"}, {"event", name}, {"body", std::move(body)}});
}

void session::flushOutput() {
  std::fflush(stdout);
  std::fflush(stderr);
  for (auto [c, category] : {std::pair{stdout_, "stdout"}, std::pair{stderr_, "stderr"}}) {
    if (c == nullptr) continue;
    std::string text = c->take();
    if (!text.empty()) sendEvent("output", {{"category", category}, {"output", std::move(text)}});
  }
}

void session::complain(const std::string& what) {
  sendEvent("output",
            {{"category", "important"}, {"output", fmt::format("quarvel-run: {}\n", what)}});
}

void session::handle(incoming m) {
  if (m.closed) {
    done = true;
    return;
  }
  if (!m.message) {
    complain(m.error);
    return;
  }
  const json& request = *m.message;
  const json* seq = field(request, "seq");
  const std::int64_t requestSeq =
      seq != nullptr && seq->is_number_integer() ? seq->get<std::int64_t>() : 0;
  const json* type = field(request, "type");
  const json* command = field(request, "command");
  if (type == nullptr || *type != "request" || command == nullptr || !command->is_string()) {
    complain("a message that is not a request: ignored");
    return;
  }
  const std::string name = command->get<std::string>();
  json response = {{"type", "response"}, {"request_seq", requestSeq}, {"command", name}};
  after_ = nullptr;
  try {
    const auto h = handlers().find(name);
    if (h == handlers().end()) throw requestError(fmt::format("unsupported request {}", name));
    static const json none = json::object();
    const json* args = field(request, "arguments");
    // An empty array is how some clients' encoders write an empty table.
    if (args != nullptr && args->is_array() && args->empty()) args = nullptr;
    if (args != nullptr && !args->is_object()) throw requestError("arguments: not an object");
    json body = h->second(*this, args != nullptr ? *args : none);
    response["success"] = true;
    if (!body.is_null()) response["body"] = std::move(body);
  } catch (const std::exception& e) {
    response["success"] = false;
    response["message"] = fmt::format("{}: {}", name, e.what());
    response["body"] = {{"error", {{"id", 1}, {"format", response["message"]}}}};
    after_ = nullptr;
  }
  send(std::move(response));
  if (after_) std::exchange(after_, nullptr)();
}

int session::objectReference(std::uint16_t address, machine::cTypeRef type) {
  objects.push_back({address, std::move(type)});
  return refObjects + static_cast<int>(objects.size()) - 1;
}

void session::finish(const event& e) {
  running = false;
  objects.clear();
  if (const auto* s = std::get_if<stopped>(&e)) {
    json body = {{"reason", reasonOf(s->kind)},
                 {"description", s->description},
                 {"text", s->text},
                 {"threadId", 1},
                 {"allThreadsStopped", true}};
    if (!s->breakpoints.empty()) body["hitBreakpointIds"] = s->breakpoints;
    sendEvent("stopped", std::move(body));
    return;
  }
  const auto& end = std::get<ended>(e);
  sendEvent("output", {{"category", "console"},
                       {"output", fmt::format("{}: {} cycles since launch\n", end.text,
                                              program->cyclesSinceLaunch())}});
  sendEvent("exited", {{"exitCode", end.status}});
  sendEvent("terminated");
}

void session::memoryChanged(std::uint16_t address, std::size_t count) {
  if (!memoryEvents) return;
  after_ = [this, address, count] {
    sendEvent("memory", {{"memoryReference", hex16(address)}, {"offset", 0}, {"count", count}});
  };
}

engine& session::current() {
  if (!program) throw requestError("no program: launch one first");
  return *program;
}

engine& session::pausedEngine() {
  engine& e = current();
  if (running) throw requestError("the program is running: pause it first");
  return e;
}

engine& session::stoppedEngine() {
  engine& e = pausedEngine();
  if (e.isEnded()) throw requestError("the program has ended");
  return e;
}

expressionScope session::scope(std::size_t frame) {
  quarvel::machine::computer& m = current().machine();
  return {&m.processor.registers, [&m](std::uint16_t a) { return m.memory[a]; },
          [this](std::string_view n) { return program->addressOf(n); },
          [this, frame](std::string_view n) { return program->cVariableNamed(n, frame); }};
}

std::optional<cObject> session::objectOfText(const std::string& text) {
  const auto v = evaluate(text, scope());
  const auto* got = std::get_if<value>(&v);
  if (got == nullptr || !got->type || !got->object) return std::nullopt;
  return cObject{*got->object, got->type};
}

std::uint16_t session::addressOfText(const std::string& text, const char* what) {
  const auto v = evaluate(text, scope());
  if (const auto* error = std::get_if<std::string>(&v)) {
    throw requestError(fmt::format("{}: {}", what, *error));
  }
  const value& got = std::get<value>(v);
  // A C variable's address is where it lies; a pointer's, where it points.
  const bool pointer = got.type && got.type->kind == machine::cTypeKind::pointer;
  const auto n = got.object && !pointer ? *got.object : got.number;
  if (n < 0 || n > 0xFFFF) throw requestError(fmt::format("{}: not an address: {}", what, text));
  return static_cast<std::uint16_t>(n);
}

}  // namespace quarvel::debugger::dap
