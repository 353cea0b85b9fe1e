// The adapter: one handler a request, the program run in slices between messages.
#include "adapter.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "engine.hpp"
#include "expression.hpp"
#include "protocol.hpp"
#include "quarvel/disassemble.hpp"

namespace quarvel::debugger {

namespace {

using nlohmann::json;

// Instructions a slice runs before the adapter looks at its messages again.
constexpr std::uint64_t sliceInstructions = 200'000;

// A request that cannot be served, with the message for its error response.
struct requestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Messages from the reader thread, so that the loop can look without blocking.
class inbox {
 public:
  void push(incoming m) {
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(std::move(m));
    }
    ready_.notify_one();
  }
  std::optional<incoming> tryPop() {
    const std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    return popLocked();
  }
  incoming wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty(); });
    return popLocked();
  }

 private:
  incoming popLocked() {
    incoming m = std::move(queue_.front());
    queue_.pop_front();
    return m;
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<incoming> queue_;
};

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

std::string hex16(std::uint16_t a) { return fmt::format("0x{:04X}", a); }

std::string byteText(std::int64_t v) {
  if (v >= 0 && v <= 0xFF) return fmt::format("${:02X} ({})", v, v);
  if (v >= 0 && v <= 0xFFFF) return fmt::format("${:04X} ({})", v, v);
  return fmt::format("{}", v);
}

// Arguments read with the field's name in every complaint.
const json* field(const json& args, const char* name) {
  if (!args.is_object()) return nullptr;
  const auto f = args.find(name);
  return f == args.end() || f->is_null() ? nullptr : &*f;
}
std::optional<std::string> stringField(const json& args, const char* name) {
  const json* f = field(args, name);
  if (f == nullptr) return std::nullopt;
  if (!f->is_string()) throw requestError(fmt::format("{}: not a string", name));
  return f->get<std::string>();
}
std::optional<bool> boolField(const json& args, const char* name) {
  const json* f = field(args, name);
  if (f == nullptr) return std::nullopt;
  if (!f->is_boolean()) throw requestError(fmt::format("{}: not true or false", name));
  return f->get<bool>();
}
std::optional<std::int64_t> intField(const json& args, const char* name) {
  const json* f = field(args, name);
  if (f == nullptr) return std::nullopt;
  if (!f->is_number_integer()) throw requestError(fmt::format("{}: not a whole number", name));
  return f->get<std::int64_t>();
}
std::string requiredString(const json& args, const char* name) {
  auto s = stringField(args, name);
  if (!s) throw requestError(fmt::format("{}: missing", name));
  return *s;
}

// An address field: a number, or a string with a $ or 0x number or a label.
std::optional<place> placeField(const json& args, const char* name, const std::string& shown) {
  const json* f = field(args, name);
  if (f == nullptr) return std::nullopt;
  if (f->is_number_integer()) {
    const auto v = f->get<std::int64_t>();
    if (v < 0 || v > 0xFFFF) throw requestError(fmt::format("{}: not an address: {}", shown, v));
    return place{static_cast<std::uint16_t>(v)};
  }
  if (!f->is_string()) throw requestError(fmt::format("{}: not an address or a label", shown));
  const std::string text = f->get<std::string>();
  const bool numeric =
      !text.empty() && (text[0] == '$' || std::isdigit(static_cast<unsigned char>(text[0])) != 0);
  if (!numeric) {
    if (text.empty()) throw requestError(fmt::format("{}: empty", shown));
    return place{text};
  }
  const auto v = evaluate(text, {});
  const auto* n = std::get_if<value>(&v);
  if (n == nullptr || n->number < 0 || n->number > 0xFFFF) {
    throw requestError(fmt::format("{}: not an address: {}", shown, text));
  }
  return place{static_cast<std::uint16_t>(n->number)};
}

class adapter {
 public:
  adapter(channel& out, inbox& in, capture& out1, capture& out2)
      : out_(out), in_(in), stdout_(out1), stderr_(out2) {
    handlers_ = {
        {"initialize", &adapter::initialize},
        {"launch", &adapter::launch},
        {"configurationDone", &adapter::configurationDone},
        {"setBreakpoints", &adapter::setBreakpoints},
        {"setFunctionBreakpoints", &adapter::setFunctionBreakpoints},
        {"setInstructionBreakpoints", &adapter::setInstructionBreakpoints},
        {"setExceptionBreakpoints", &adapter::setExceptionBreakpoints},
        {"dataBreakpointInfo", &adapter::dataBreakpointInfo},
        {"loadedSources", &adapter::loadedSources},
        {"source", &adapter::sourceRequest},
        {"setDataBreakpoints", &adapter::setDataBreakpoints},
        {"threads", &adapter::threads},
        {"stackTrace", &adapter::stackTrace},
        {"scopes", &adapter::scopes},
        {"variables", &adapter::variables},
        {"setVariable", &adapter::setVariable},
        {"evaluate", &adapter::evaluateRequest},
        {"readMemory", &adapter::readMemory},
        {"writeMemory", &adapter::writeMemory},
        {"disassemble", &adapter::disassembleRequest},
        {"continue", &adapter::continueRequest},
        {"next", &adapter::next},
        {"stepIn", &adapter::stepIn},
        {"stepOut", &adapter::stepOut},
        {"pause", &adapter::pause},
        {"stepBack", &adapter::stepBack},
        {"reverseContinue", &adapter::reverseContinue},
        {"restart", &adapter::restart},
        {"terminate", &adapter::terminate},
        {"disconnect", &adapter::disconnect},
    };
  }

  void serve() {
    while (!done_) {
      if (running_) {
        if (auto m = in_.tryPop()) {
          handle(std::move(*m));
          continue;
        }
        const std::optional<event> e = engine_->advance(sliceInstructions);
        flushOutput();
        if (e) finish(*e);
        continue;
      }
      handle(in_.wait());
    }
  }

 private:
  using handler = json (adapter::*)(const json& args);

  void send(json message) {
    message["seq"] = seq_++;
    if (!out_.send(message)) done_ = true;
  }
  void sendEvent(const char* name, json body = json::object()) {
    send({{"type", "event"}, {"event", name}, {"body", std::move(body)}});
  }
  void flushOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (auto [c, category] : {std::pair{&stdout_, "stdout"}, std::pair{&stderr_, "stderr"}}) {
      std::string text = c->take();
      if (!text.empty()) sendEvent("output", {{"category", category}, {"output", std::move(text)}});
    }
  }
  void complain(const std::string& what) {
    sendEvent("output",
              {{"category", "important"}, {"output", fmt::format("quarvel-run: {}\n", what)}});
  }

  void handle(incoming m) {
    if (m.closed) {
      done_ = true;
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
      const auto h = handlers_.find(name);
      if (h == handlers_.end()) throw requestError(fmt::format("unsupported request {}", name));
      static const json none = json::object();
      const json* args = field(request, "arguments");
      if (args != nullptr && !args->is_object()) throw requestError("arguments: not an object");
      json body = (this->*h->second)(args != nullptr ? *args : none);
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

  engine& current() {
    if (!engine_) throw requestError("no program: launch one first");
    return *engine_;
  }
  engine& stoppedEngine() {
    engine& e = current();
    if (running_) throw requestError("the program is running: pause it first");
    if (e.isEnded()) throw requestError("the program has ended");
    return e;
  }
  expressionScope scope() {
    quarvel::machine::computer& m = current().machine();
    return {&m.processor.registers, [&m](std::uint16_t a) { return m.memory[a]; },
            [this](std::string_view n) -> std::optional<std::uint16_t> {
              for (const cVariable& v : engine_->cLocals()) {
                if (v.name == n) return v.address;
              }
              return engine_->addressOf(n);
            }};
  }
  std::uint16_t addressOfText(const std::string& text, const char* what) {
    const auto v = evaluate(text, scope());
    if (const auto* error = std::get_if<std::string>(&v)) {
      throw requestError(fmt::format("{}: {}", what, *error));
    }
    const auto n = std::get<value>(v).number;
    if (n < 0 || n > 0xFFFF) throw requestError(fmt::format("{}: not an address: {}", what, text));
    return static_cast<std::uint16_t>(n);
  }

  void finish(const event& e) {
    running_ = false;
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
                                                engine_->cyclesSinceLaunch())}});
    sendEvent("exited", {{"exitCode", end.status}});
    sendEvent("terminated");
  }
  void go(motion m) {
    engine& e = stoppedEngine();
    e.begin(m);
    running_ = true;
  }
  // Where the program is stopped, or starts after configurationDone.
  void startOrStop() {
    if (engine_->config().stopOnEntry) {
      finish(engine_->entry());
    } else {
      engine_->begin(motion::run);
      running_ = true;
    }
  }

  json initialize(const json& args) {
    memoryEvents_ = boolField(args, "supportsMemoryEvent").value_or(false);
    after_ = [this] { sendEvent("initialized"); };
    return {{"supportsConfigurationDoneRequest", true},
            {"supportsFunctionBreakpoints", true},
            {"supportsConditionalBreakpoints", true},
            {"supportsHitConditionalBreakpoints", true},
            {"supportsEvaluateForHovers", true},
            {"supportsSetVariable", true},
            {"supportsRestartRequest", true},
            {"supportsTerminateRequest", true},
            {"supportsReadMemoryRequest", true},
            {"supportsWriteMemoryRequest", true},
            {"supportsDisassembleRequest", true},
            {"supportsInstructionBreakpoints", true},
            {"supportsSteppingGranularity", true},
            {"supportsStepBack", true},
            {"supportsDataBreakpoints", true},
            {"supportsLoadedSourcesRequest", true},
            {"exceptionBreakpointFilters",
             json::array({{{"filter", "halt"}, {"label", "Halt (JAM, STP)"}, {"default", true}},
                          {{"filter", "noInstruction"},
                           {"label", "Opcode with no instruction"},
                           {"default", true}},
                          {{"filter", "brk"}, {"label", "BRK"}, {"default", false}}})}};
  }

  json launch(const json& args) {
    if (engine_) throw requestError("a program is already launched");
    launchConfig c;
    c.program = requiredString(args, "program");
    if (const json* a = field(args, "args")) {
      if (!a->is_array()) throw requestError("args: not a list of strings");
      for (const json& word : *a) {
        if (!word.is_string()) throw requestError("args: not a list of strings");
        c.args.push_back(word.get<std::string>());
      }
    }
    const auto cwd = stringField(args, "cwd");
    if (const auto cpuName = stringField(args, "cpu")) {
      c.cpu = modelNamed(*cpuName);
      if (!c.cpu) {
        throw requestError(fmt::format(
            "cpu: not one of nmos6502, nmos6502-documented, 2a03, 65c02: {}", *cpuName));
      }
    }
    c.load = placeField(args, "load", "load");
    c.start = placeField(args, "start", "start");
    c.reset = boolField(args, "reset").value_or(false);
    c.labels = stringField(args, "labels");
    if (const json* d = field(args, "devices")) {
      if (!d->is_object()) throw requestError("devices: not an object with putchar, getchar, exit");
      for (const auto& [key, unused] : d->items()) {
        if (key != "putchar" && key != "getchar" && key != "exit") {
          throw requestError(fmt::format("devices: no device {} (putchar, getchar, exit)", key));
        }
      }
      c.putchar = placeField(*d, "putchar", "devices.putchar");
      c.getchar = placeField(*d, "getchar", "devices.getchar");
      c.exit = placeField(*d, "exit", "devices.exit");
    }
    const auto input = stringField(args, "stdin");
    c.stopOnEntry = boolField(args, "stopOnEntry").value_or(false);
    if (const auto n = intField(args, "maxCycles")) {
      if (*n <= 0) throw requestError("maxCycles: not a whole number from 1");
      c.maxCycles = static_cast<std::uint64_t>(*n);
    }
    c.debugInfo = stringField(args, "debugInfo");

    // The folder first, where the program's relative paths are; back where it was
    // when the launch fails.
    std::error_code ec;
    const auto before = std::filesystem::current_path(ec);
    if (cwd && chdir(cwd->c_str()) != 0) {
      throw requestError(fmt::format("cwd: {}: {}", *cwd, std::strerror(errno)));
    }
    const auto back = [&] {
      if (cwd && !before.empty() && chdir(before.c_str()) != 0)
        complain("cannot return to the folder");
    };
    if (input) {
      const int fd = ::open(input->c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        back();
        throw requestError(fmt::format("stdin: {}: {}", *input, std::strerror(errno)));
      }
      ::close(fd);
    }
    auto made = engine::launch(c);
    if (auto* error = std::get_if<launchError>(&made)) {
      back();
      throw requestError(fmt::format("{}: {}", error->field, error->message));
    }
    engine_ = std::move(std::get<std::unique_ptr<engine>>(made));
    input_ = input;
    openInput();
    if (configured_) after_ = [this] { startOrStop(); };
    return nullptr;
  }
  void openInput() {
    const int fd = ::open(input_ ? input_->c_str() : "/dev/null", O_RDONLY);
    if (fd >= 0) {
      dup2(fd, 0);
      ::close(fd);
    }
    clearerr(stdin);
  }

  json configurationDone(const json& /*args*/) {
    configured_ = true;
    if (engine_) after_ = [this] { startOrStop(); };
    return nullptr;
  }

  // A breakpoint request's common fields.
  static breakpointSpec specOf(const json& b, std::uint16_t address) {
    return {address, stringField(b, "condition").value_or(""),
            stringField(b, "hitCondition").value_or("")};
  }
  static json breakpointsBody(const std::vector<breakpointResult>& results) {
    json list = json::array();
    for (const breakpointResult& r : results) {
      json b = {{"id", r.id}, {"verified", r.verified}};
      if (r.address) b["instructionReference"] = hex16(*r.address);
      if (r.line) b["line"] = *r.line;
      if (!r.message.empty()) b["message"] = r.message;
      list.push_back(std::move(b));
    }
    return {{"breakpoints", std::move(list)}};
  }
  static const json& listField(const json& args, const char* name) {
    static const json empty = json::array();
    const json* f = field(args, name);
    if (f == nullptr) return empty;
    if (!f->is_array()) throw requestError(fmt::format("{}: not a list", name));
    for (const json& b : *f) {
      if (!b.is_object()) throw requestError(fmt::format("{}: not a list of objects", name));
    }
    return *f;
  }

  json setBreakpoints(const json& args) {
    engine& e = current();
    const json* source = field(args, "source");
    if (source == nullptr || !source->is_object()) throw requestError("source: missing");
    auto path = stringField(*source, "path");
    if (const auto ref = intField(*source, "sourceReference"); !path && ref && *ref > 0) {
      const std::uint32_t file = referencedFile(*ref);
      path = e.debugInfo()->files()[file].name;
    }
    if (!path) path = stringField(*source, "name");
    if (!path) throw requestError("source: neither a path, a reference nor a name");
    std::vector<lineBreakpointSpec> specs;
    for (const json& b : listField(args, "breakpoints")) {
      const auto line = intField(b, "line");
      if (!line || *line < 1) throw requestError("breakpoints: line: missing or below 1");
      specs.push_back({static_cast<std::uint32_t>(*line), stringField(b, "condition").value_or(""),
                       stringField(b, "hitCondition").value_or("")});
    }
    json body = breakpointsBody(e.setLineBreakpoints(*path, specs));
    for (json& b : body["breakpoints"]) b["source"] = *source;
    return body;
  }

  json setFunctionBreakpoints(const json& args) {
    engine& e = current();
    const json& list = listField(args, "breakpoints");
    std::vector<breakpointSpec> specs;
    std::vector<std::optional<std::string>> unknown;
    for (const json& b : list) {
      const std::string name = requiredString(b, "name");
      auto a = e.addressOf(name);
      if (!a && !name.empty() &&
          (name[0] == '$' || std::isdigit(static_cast<unsigned char>(name[0])) != 0)) {
        a = addressOfText(name, "name");
      }
      unknown.push_back(a ? std::nullopt : std::optional(name));
      if (a) specs.push_back(specOf(b, *a));
    }
    const auto set = e.setBreakpoints(breakpointGroup::function, specs);
    std::vector<breakpointResult> results;
    std::size_t next = 0;
    for (const auto& u : unknown) {
      if (u) {
        results.push_back(
            {0, false, std::nullopt, fmt::format("no function or label {}", *u), std::nullopt});
      } else {
        results.push_back(set[next++]);
      }
    }
    return breakpointsBody(results);
  }

  json setInstructionBreakpoints(const json& args) {
    engine& e = current();
    std::vector<breakpointSpec> specs;
    for (const json& b : listField(args, "breakpoints")) {
      const std::uint16_t base =
          addressOfText(requiredString(b, "instructionReference"), "instructionReference");
      const std::int64_t offset = intField(b, "offset").value_or(0);
      specs.push_back(specOf(b, static_cast<std::uint16_t>(base + offset)));
    }
    return breakpointsBody(e.setBreakpoints(breakpointGroup::instruction, specs));
  }

  json setExceptionBreakpoints(const json& args) {
    engine& e = current();
    exceptionFilters f{false, false, false};
    json result = json::array();
    const json* list = field(args, "filters");
    if (list == nullptr || !list->is_array()) throw requestError("filters: not a list");
    for (const json& name : *list) {
      if (name == "halt") {
        f.halt = true;
      } else if (name == "noInstruction") {
        f.noInstruction = true;
      } else if (name == "brk") {
        f.brk = true;
      } else {
        throw requestError(fmt::format("filters: no filter {} (halt, noInstruction, brk)",
                                       name.is_string() ? name.get<std::string>() : name.dump()));
      }
      result.push_back({{"verified", true}});
    }
    e.setExceptionFilters(f);
    return {{"breakpoints", std::move(result)}};
  }

  // The program's own sources that have code: not cc65's runtime and libraries.
  json loadedSources(const json& /*args*/) {
    engine& e = current();
    json list = json::array();
    if (const tools::debugInfo* info = e.debugInfo()) {
      for (std::uint32_t f = 0; f < info->files().size(); ++f) {
        const tools::sourceFile& file = info->files()[f];
        if (file.library || info->linesWithCode(f).empty()) continue;
        list.push_back(sourceOf({{}, file.name, file.path, 0, f}));
      }
    }
    return {{"sources", std::move(list)}};
  }

  json dataBreakpointInfo(const json& args) {
    engine& e = current();
    const std::string name = requiredString(args, "name");
    const auto ref = intField(args, "variablesReference").value_or(0);
    if (ref == refRegisters || ref == refFlags) {
      return {{"dataId", nullptr}, {"description", "a register cannot be watched"}};
    }
    std::uint16_t address = 0;
    std::uint32_t length = 1;
    std::optional<std::vector<cVariable>> vars;  // none where the name is an address
    if (ref == refGlobals) {
      vars = e.cGlobals();
    } else if (const auto frame = localsFrame(ref)) {
      vars = e.cLocals(*frame).value_or(std::vector<cVariable>{});
    }
    if (vars) {
      const auto v = std::find_if(vars->begin(), vars->end(),
                                  [&](const cVariable& c) { return c.name == name; });
      if (v == vars->end()) throw requestError(fmt::format("name: no variable {}", name));
      address = v->address;
      length = 2;  // cc65's int
    } else {
      address = addressOfText(name, "name");
    }
    const std::string label = e.nameNear(address);
    return {{"dataId", fmt::format("0x{:04X}:{}", address, length)},
            {"description", label.empty() ? fmt::format("${:04X}", address)
                                          : fmt::format("{} (${:04X})", label, address)},
            {"accessTypes", json::array({"read", "write", "readWrite"})},
            {"canPersist", false}};
  }

  json setDataBreakpoints(const json& args) {
    engine& e = current();
    std::vector<watchSpec> specs;
    for (const json& b : listField(args, "breakpoints")) {
      const std::string id = requiredString(b, "dataId");
      const std::size_t colon = id.rfind(':');
      std::uint32_t length = 1;
      if (colon != std::string::npos) {
        const std::string count = id.substr(colon + 1);
        const auto [rest, ec] = std::from_chars(count.data(), count.data() + count.size(), length);
        if (count.empty() || ec != std::errc() || rest != count.data() + count.size()) {
          throw requestError(fmt::format("dataId: not ADDR:LENGTH: {}", id));
        }
      }
      const std::uint16_t first = addressOfText(id.substr(0, colon), "dataId");
      const std::string type = stringField(b, "accessType").value_or("write");
      if (type != "read" && type != "write" && type != "readWrite") {
        throw requestError(fmt::format("accessType: not read, write or readWrite: {}", type));
      }
      specs.push_back({first, length, type != "write", type != "read",
                       stringField(b, "condition").value_or(""),
                       stringField(b, "hitCondition").value_or("")});
    }
    return breakpointsBody(e.setWatchpoints(specs));
  }

  json threads(const json& /*args*/) {
    return {{"threads", json::array({{{"id", 1}, {"name", "6502"}}})}};
  }

  json stackTrace(const json& args) {
    engine& e = stoppedEngine();
    std::vector<std::uint16_t> pcs;
    for (const stackFrame& f : e.frames()) pcs.push_back(f.pc);
    const std::int64_t first = std::max<std::int64_t>(0, intField(args, "startFrame").value_or(0));
    std::int64_t levels = intField(args, "levels").value_or(0);
    if (levels <= 0) levels = static_cast<std::int64_t>(pcs.size());
    json list = json::array();
    for (auto i = static_cast<std::size_t>(first);
         i < pcs.size() && static_cast<std::int64_t>(list.size()) < levels; ++i) {
      const frameInfo where = e.describe(pcs[i]);
      json frame = {{"id", i},
                    {"name", where.name.empty() ? fmt::format("${:04X}", pcs[i])
                                                : fmt::format("{} (${:04X})", where.name, pcs[i])},
                    {"line", where.line},
                    {"column", where.line != 0 ? 1 : 0},
                    {"instructionPointerReference", hex16(pcs[i])}};
      if (where.line != 0) frame["source"] = sourceOf(where);
      list.push_back(std::move(frame));
    }
    return {{"stackFrames", std::move(list)}, {"totalFrames", pcs.size()}};
  }

  // A source as the debug information names it: its path on disk, or, where it is
  // not found, a reference that the source request answers (the file's index + 1).
  json sourceOf(const frameInfo& where) {
    json source = {{"name", std::filesystem::path(where.sourceName).filename().string()}};
    if (!where.sourcePath.empty()) {
      std::error_code ec;
      const auto full = std::filesystem::absolute(where.sourcePath, ec);
      source["path"] = ec ? where.sourcePath : full.string();
      return source;
    }
    const tools::debugInfo* info = current().debugInfo();
    if (where.file && info != nullptr) {
      source["sourceReference"] = *where.file + 1;
      if (info->files()[*where.file].library) source["presentationHint"] = "deemphasize";
    } else {
      source["presentationHint"] = "deemphasize";
    }
    return source;
  }
  // The debug information's file of a source reference; an error for none.
  std::uint32_t referencedFile(std::int64_t ref) {
    const tools::debugInfo* info = current().debugInfo();
    if (info == nullptr || ref < 1 || static_cast<std::uint64_t>(ref) > info->files().size()) {
      throw requestError(fmt::format("sourceReference: no source {}", ref));
    }
    return static_cast<std::uint32_t>(ref - 1);
  }

  json sourceRequest(const json& args) {
    current();
    auto ref = intField(args, "sourceReference");
    if (const json* source = field(args, "source"); source != nullptr && source->is_object()) {
      if (const auto inner = intField(*source, "sourceReference")) ref = inner;
    }
    if (!ref) throw requestError("sourceReference: missing");
    const auto text = engine_->sourceText(referencedFile(*ref));
    if (!text) throw requestError(fmt::format("sourceReference: no source {}", *ref));
    return {{"content", *text}, {"mimeType", "text/plain"}};
  }

  // Variable references: the registers, P's flags, the zero page and the stack,
  // the C locals of the innermost frame and the C globals; from refOuterLocals,
  // the C locals of the frames around it, by frame.
  static constexpr int refRegisters = 1, refFlags = 2, refZeroPage = 3, refStack = 4, refLocals = 5,
                       refGlobals = 6, refOuterLocals = 100, framesKept = 64;
  // The frame of a locals reference, or none for another reference.
  static std::optional<std::size_t> localsFrame(std::int64_t ref) {
    if (ref == refLocals) return 0;
    if (ref > refOuterLocals && ref < refOuterLocals + framesKept) {
      return static_cast<std::size_t>(ref - refOuterLocals);
    }
    return std::nullopt;
  }

  json scopes(const json& args) {
    engine& e = stoppedEngine();
    const auto scope = [](const char* name, int ref) {
      return json{{"name", name}, {"variablesReference", ref}, {"expensive", false}};
    };
    json list = json::array({scope("Registers", refRegisters)});
    list.back()["presentationHint"] = "registers";
    if (e.debugInfo() != nullptr) {
      // A frame whose locals cannot be placed exactly shows none.
      const auto frame = intField(args, "frameId").value_or(0);
      if (frame >= 0 && frame < framesKept && e.cLocals(static_cast<std::size_t>(frame))) {
        list.push_back(
            scope("Locals", frame == 0 ? refLocals : refOuterLocals + static_cast<int>(frame)));
        list.back()["presentationHint"] = "locals";
      }
      list.push_back(scope("Globals", refGlobals));
    }
    list.push_back(scope("Zero page", refZeroPage));
    list.push_back(scope("Stack page", refStack));
    return {{"scopes", std::move(list)}};
  }

  static constexpr std::array<std::pair<char, std::uint8_t>, 7> flagNames{{{'N', flagN},
                                                                           {'V', flagV},
                                                                           {'B', flagB},
                                                                           {'D', flagD},
                                                                           {'I', flagI},
                                                                           {'Z', flagZ},
                                                                           {'C', flagC}}};

  json variables(const json& args) {
    engine& e = stoppedEngine();
    const quarvel::machine::computer& m = e.machine();
    const registers& r = m.processor.registers;
    const auto ref = intField(args, "variablesReference").value_or(0);
    json list = json::array();
    const auto add = [&](std::string name, std::int64_t v, int children = 0) {
      json item = {
          {"name", std::move(name)}, {"value", byteText(v)}, {"variablesReference", children}};
      list.push_back(std::move(item));
    };
    // A C variable as cc65's int, with its low byte for a char.
    const auto addVariable = [&](const cVariable& v) {
      const std::uint8_t low = m.memory[v.address];
      const auto word = static_cast<std::uint16_t>(
          low | m.memory[static_cast<std::uint16_t>(v.address + 1)] << 8);
      list.push_back({{"name", v.name},
                      {"value", fmt::format("{} (${:04X}; byte ${:02X})",
                                            static_cast<std::int16_t>(word), word, low)},
                      {"variablesReference", 0},
                      {"memoryReference", hex16(v.address)}});
    };
    switch (ref) {
      case refRegisters:
        add("A", r.getA());
        add("X", r.getX());
        add("Y", r.getY());
        add("S", r.getSP());
        add("PC", r.getPC());
        list.push_back({{"name", "P"},
                        {"value", fmt::format("${:02X} ({})", r.getP(), flagsText(r.getP()))},
                        {"variablesReference", refFlags}});
        list.back()["memoryReference"] = nullptr;
        list.back().erase("memoryReference");
        break;
      case refFlags:
        for (const auto& [name, mask] : flagNames) {
          list.push_back({{"name", std::string(1, name)},
                          {"value", r.getFlag(mask) ? "1" : "0"},
                          {"variablesReference", 0}});
        }
        break;
      case refZeroPage:
        for (unsigned a = 0; a < 0x100; ++a) {
          list.push_back({{"name", fmt::format("${:02X}", a)},
                          {"value", fmt::format("${:02X}", m.memory[a])},
                          {"variablesReference", 0},
                          {"memoryReference", hex16(static_cast<std::uint16_t>(a))}});
        }
        break;
      case refStack:
        for (unsigned s = r.getSP() + 1u; s <= 0xFF; ++s) {
          const auto a = static_cast<std::uint16_t>(0x100 + s);
          list.push_back({{"name", fmt::format("${:04X}", a)},
                          {"value", fmt::format("${:02X}", m.memory[a])},
                          {"variablesReference", 0},
                          {"memoryReference", hex16(a)}});
        }
        break;
      case refGlobals:
        for (const cVariable& v : e.cGlobals()) addVariable(v);
        break;
      default: {
        const auto frame = localsFrame(ref);
        const auto locals = frame ? e.cLocals(*frame) : std::nullopt;
        if (!locals) throw requestError(fmt::format("variablesReference: no variables {}", ref));
        for (const cVariable& v : *locals) addVariable(v);
      }
    }
    return {{"variables", std::move(list)}};
  }
  static std::string flagsText(std::uint8_t p) {
    std::string t;
    for (const auto& [name, mask] : flagNames) t += (p & mask) != 0 ? name : '-';
    return t;
  }

  json setVariable(const json& args) {
    engine& e = stoppedEngine();
    quarvel::machine::computer& m = e.machine();
    registers& r = m.processor.registers;
    const auto ref = intField(args, "variablesReference").value_or(0);
    const std::string name = requiredString(args, "name");
    const std::string text = requiredString(args, "value");
    const auto v = evaluate(text, scope());
    if (const auto* error = std::get_if<std::string>(&v))
      throw requestError(fmt::format("value: {}", *error));
    const std::int64_t n = std::get<value>(v).number;
    e.edited();
    const auto byte = [&]() {
      if (n < 0 || n > 0xFF) throw requestError(fmt::format("value: not a byte: {}", text));
      return static_cast<std::uint8_t>(n);
    };
    if (ref == refRegisters) {
      if (name == "A")
        r.setA(byte());
      else if (name == "X")
        r.setX(byte());
      else if (name == "Y")
        r.setY(byte());
      else if (name == "S")
        r.setSP(byte());
      else if (name == "P")
        r.setP(byte() | quarvel::machine::pBit5);
      else if (name == "PC") {
        if (n < 0 || n > 0xFFFF) throw requestError(fmt::format("value: not an address: {}", text));
        r.setPC(static_cast<std::uint16_t>(n));
      } else {
        throw requestError(fmt::format("name: no register {}", name));
      }
      const std::int64_t now = name == "A"   ? r.getA()
                               : name == "X" ? r.getX()
                               : name == "Y" ? r.getY()
                               : name == "S" ? r.getSP()
                               : name == "P" ? r.getP()
                                             : r.getPC();
      return {{"value", byteText(now)}};
    }
    if (ref == refFlags) {
      const auto f = std::find_if(flagNames.begin(), flagNames.end(),
                                  [&](const auto& p) { return name == std::string(1, p.first); });
      if (f == flagNames.end()) throw requestError(fmt::format("name: no flag {}", name));
      if (n != 0 && n != 1) throw requestError(fmt::format("value: a flag is 0 or 1: {}", text));
      r.setP(static_cast<std::uint8_t>(n != 0 ? r.getP() | f->second : r.getP() & ~f->second));
      return {{"value", n != 0 ? "1" : "0"}};
    }
    if (ref == refZeroPage || ref == refStack) {
      const auto a = evaluate(name, {});
      const auto* at = std::get_if<value>(&a);
      if (at == nullptr || at->number < 0 || at->number > 0x1FF)
        throw requestError(fmt::format("name: not an address: {}", name));
      const auto address = static_cast<std::uint16_t>(at->number);
      m.memory[address] = byte();
      memoryChanged(address, 1);
      return {{"value", fmt::format("${:02X}", m.memory[address])}};
    }
    throw requestError(fmt::format("variablesReference: no variables {}", ref));
  }

  // After the response, so that a memory view reads what was written.
  void memoryChanged(std::uint16_t address, std::size_t count) {
    if (!memoryEvents_) return;
    after_ = [this, address, count] {
      sendEvent("memory", {{"memoryReference", hex16(address)}, {"offset", 0}, {"count", count}});
    };
  }

  json evaluateRequest(const json& args) {
    stoppedEngine();
    const std::string text = requiredString(args, "expression");
    const auto v = evaluate(text, scope());
    if (const auto* error = std::get_if<std::string>(&v)) throw requestError(*error);
    const value& n = std::get<value>(v);
    json body = {{"variablesReference", 0}};
    if (n.isAddress && n.number >= 0 && n.number <= 0xFFFF) {
      const auto a = static_cast<std::uint16_t>(n.number);
      const quarvel::machine::computer& m = current().machine();
      body["result"] = fmt::format("${:04X}: ${:02X} ({})", a, m.memory[a], m.memory[a]);
      body["memoryReference"] = hex16(a);
    } else {
      body["result"] = byteText(n.number);
    }
    return body;
  }

  json readMemory(const json& args) {
    engine& e = stoppedEngine();
    const std::uint16_t base =
        addressOfText(requiredString(args, "memoryReference"), "memoryReference");
    const std::int64_t start = base + intField(args, "offset").value_or(0);
    const std::int64_t count = intField(args, "count").value_or(0);
    if (count < 0) throw requestError("count: negative");
    const std::int64_t from = std::clamp<std::int64_t>(start, 0, 0x10000);
    const std::int64_t to = std::clamp<std::int64_t>(start + count, 0, 0x10000);
    const auto& memory = e.machine().memory;
    json body = {{"address", fmt::format("0x{:04X}", from)}};
    if (to > from) {
      body["data"] = base64Encode({memory.data() + from, static_cast<std::size_t>(to - from)});
    } else {
      body["data"] = "";
    }
    if (count > to - from) body["unreadableBytes"] = count - (to - from);
    return body;
  }

  json writeMemory(const json& args) {
    engine& e = stoppedEngine();
    const std::uint16_t base =
        addressOfText(requiredString(args, "memoryReference"), "memoryReference");
    const std::int64_t start = base + intField(args, "offset").value_or(0);
    const auto bytes = base64Decode(requiredString(args, "data"));
    if (!bytes) throw requestError("data: not base64");
    if (start < 0 || start + static_cast<std::int64_t>(bytes->size()) > 0x10000) {
      throw requestError(
          fmt::format("{} bytes from {} run past the end of memory", bytes->size(), start));
    }
    std::copy(bytes->begin(), bytes->end(), e.machine().memory.begin() + start);
    e.edited();
    if (!bytes->empty()) memoryChanged(static_cast<std::uint16_t>(start), bytes->size());
    return {{"bytesWritten", bytes->size()}};
  }

  json disassembleRequest(const json& args) {
    engine& e = stoppedEngine();
    const quarvel::machine::computer& m = e.machine();
    const std::uint16_t base =
        addressOfText(requiredString(args, "memoryReference"), "memoryReference");
    auto address = static_cast<std::uint16_t>(base + intField(args, "offset").value_or(0));
    const std::int64_t skip = intField(args, "instructionOffset").value_or(0);
    const auto count = intField(args, "instructionCount");
    if (!count || *count < 0 || *count > 0x10000)
      throw requestError("instructionCount: missing or not 0 to 65536");
    const bool symbols = boolField(args, "resolveSymbols").value_or(true);
    const auto length = [&](std::uint16_t a) {
      return static_cast<std::uint16_t>(
          std::max(1, static_cast<int>(opcodeAt(m.part, m.memory[a]).bytes)));
    };
    if (skip < 0) {
      // Back from an address: decoded forwards from a label before it (the code's
      // own starts), else from the earliest byte whose instructions lead to it.
      const auto want = static_cast<std::size_t>(-skip);
      const auto leadsTo = [&](std::uint16_t from) {
        std::vector<std::uint16_t> seen;
        std::uint16_t a = from;
        while (a != address && static_cast<std::uint16_t>(address - a) <=
                                   static_cast<std::uint16_t>(address - from)) {
          seen.push_back(a);
          a = static_cast<std::uint16_t>(a + length(a));
        }
        if (a != address) seen.clear();
        return seen;
      };
      std::vector<std::uint16_t> before;
      for (unsigned back = 1; back <= 256 && before.size() < want; ++back) {
        const auto from = static_cast<std::uint16_t>(address - back);
        const std::string name = e.nameNear(from);
        if (name.empty() || name.find('+') != std::string::npos) continue;
        before = leadsTo(from);
      }
      for (std::size_t back = 3 * want; back >= want && before.size() < want; --back) {
        before = leadsTo(static_cast<std::uint16_t>(address - back));
      }
      address = before.size() >= want ? before[before.size() - want]
                                      : static_cast<std::uint16_t>(address - want);
    } else {
      for (std::int64_t i = 0; i < skip; ++i)
        address = static_cast<std::uint16_t>(address + length(address));
    }
    json list = json::array();
    for (std::int64_t i = 0; i < *count; ++i) {
      const std::uint16_t n = length(address);
      std::array<std::uint8_t, 3> line{};
      std::string bytes;
      for (std::uint16_t b = 0; b < n; ++b) {
        line[b] = m.memory[static_cast<std::uint16_t>(address + b)];
        bytes += fmt::format("{}{:02X}", b == 0 ? "" : " ", line[b]);
      }
      std::string text = symbols ? quarvel::disassemble({line.data(), n}, address, m.part,
                                                        [&](std::uint16_t a) {
                                                          const std::string name = e.nameNear(a);
                                                          return name.find('+') == std::string::npos
                                                                     ? name
                                                                     : std::string();
                                                        })
                                 : quarvel::disassemble({line.data(), n}, address, m.part);
      json item = {{"address", hex16(address)},
                   {"instructionBytes", bytes},
                   {"instruction", std::move(text)}};
      const std::string own = e.nameNear(address);
      if (!own.empty() && own.find('+') == std::string::npos) item["symbol"] = own;
      if (const tools::debugInfo* info = e.debugInfo()) {
        if (const auto source = info->lineAt(address)) {
          item["location"] = sourceOf(e.describe(address));
          item["line"] = source->line;
        }
      }
      list.push_back(std::move(item));
      address = static_cast<std::uint16_t>(address + n);
    }
    return {{"instructions", std::move(list)}};
  }

  static motion granular(const json& args, motion line, motion instruction) {
    const auto g = stringField(args, "granularity").value_or("statement");
    if (g == "instruction") return instruction;
    if (g != "statement" && g != "line")
      throw requestError(fmt::format("granularity: not statement, line or instruction: {}", g));
    return line;
  }
  json continueRequest(const json& /*args*/) {
    go(motion::run);
    return {{"allThreadsContinued", true}};
  }
  json next(const json& args) {
    go(granular(args, motion::nextLine, motion::nextInstruction));
    return nullptr;
  }
  json stepIn(const json& args) {
    go(granular(args, motion::stepLine, motion::stepInstruction));
    return nullptr;
  }
  json stepOut(const json& /*args*/) {
    go(motion::stepOut);
    return nullptr;
  }
  // Going back runs the program again; the engine keeps it from printing twice.
  json backwards(stopped (engine::*how)()) {
    engine& e = current();
    if (running_) throw requestError("the program is running: pause it first");
    const stopped s = (e.*how)();
    flushOutput();
    after_ = [this, s] { finish(s); };
    return nullptr;
  }
  json stepBack(const json& /*args*/) { return backwards(&engine::stepBack); }
  json reverseContinue(const json& /*args*/) { return backwards(&engine::reverseContinue); }

  json pause(const json& /*args*/) {
    engine& e = current();
    if (running_) {
      running_ = false;
      after_ = [this, &e] { finish(e.pause()); };
    }
    return nullptr;
  }
  json restart(const json& /*args*/) {
    engine& e = current();
    auto fresh = engine::launch(e.config());
    if (auto* error = std::get_if<launchError>(&fresh))
      throw requestError(fmt::format("{}: {}", error->field, error->message));
    auto next = std::move(std::get<std::unique_ptr<engine>>(fresh));
    next->copyBreakpoints(e);
    running_ = false;
    engine_ = std::move(next);
    openInput();
    after_ = [this] { startOrStop(); };
    return nullptr;
  }
  json terminate(const json& /*args*/) {
    current();
    const bool wasEnded = engine_->isEnded();
    running_ = false;
    engine_->end();
    if (!wasEnded) after_ = [this] { sendEvent("terminated"); };
    return nullptr;
  }
  json disconnect(const json& /*args*/) {
    running_ = false;
    done_ = true;
    return nullptr;
  }

  channel& out_;
  inbox& in_;
  capture& stdout_;
  capture& stderr_;
  std::map<std::string, handler> handlers_;
  std::unique_ptr<engine> engine_;
  std::optional<std::string> input_;
  std::function<void()> after_;  // what follows the response: events, a start
  std::int64_t seq_ = 1;
  bool configured_ = false;
  bool memoryEvents_ = false;  // the client takes memory events
  bool running_ = false;
  bool done_ = false;
};

}  // namespace

int serveDap(std::optional<std::uint16_t> port) {
  int in = -1;
  int out = -1;
  if (port) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(*port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        listen(listener, 1) != 0) {
      fmt::print(stderr, "quarvel-run: --dap-port {}: {}\n", *port, std::strerror(errno));
      return 2;
    }
    fmt::print(stderr, "quarvel-run: waiting for a debugger on 127.0.0.1:{}\n", *port);
    in = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (in < 0) {
      fmt::print(stderr, "quarvel-run: --dap-port {}: {}\n", *port, std::strerror(errno));
      return 2;
    }
    out = in;
  } else {
    // The protocol keeps the process's standard input and output for itself; the
    // program gets others.
    in = fcntl(0, F_DUPFD_CLOEXEC, 3);
    out = fcntl(1, F_DUPFD_CLOEXEC, 3);
  }
  const int null = ::open("/dev/null", O_RDONLY);
  if (null >= 0) {
    dup2(null, 0);
    ::close(null);
  }
  // No buffer between the program's reads and its input file, so that a restart
  // reads the file from its start.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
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
  adapter session(connection, *messages, programOut, programErr);
  session.serve();
  return 0;
}

}  // namespace quarvel::debugger
