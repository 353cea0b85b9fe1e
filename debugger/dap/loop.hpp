// A debug session: the loop that serves one request at a time and runs the
// program in slices between them, and what its requests share.
#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine.hpp"
#include "expression.hpp"
#include "protocol.hpp"

namespace quarvel::debugger::dap {

class capture;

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

// Serves a session over descriptors `in` and `out` (the same one for a socket)
// until a disconnect or the end of the input. The program's standard output and
// error, descriptors 1 and 2, become output events.
void run(int in, int out);

class session {
 public:
  // The program's output and error are captured as output events; null for one
  // left where it goes.
  session(channel& out, inbox& in, capture* programOut, capture* programErr);
  void serve();

  // What the handlers use. Events go out in the order sent; what `after` sets
  // follows the response (an event, a start), unless the request fails.
  void sendEvent(const char* name, nlohmann::json body = nlohmann::json::object());
  void after(std::function<void()> next) { after_ = std::move(next); }
  // The program's output so far, as output events.
  void flushOutput();
  // A note for the user, as an output event.
  void complain(const std::string& what);
  // The program no longer runs: a stopped event, or for its end the cycles, exited
  // and terminated.
  void finish(const event& e);
  // A memory event, after the response, so that a memory view reads what was written.
  void memoryChanged(std::uint16_t address, std::size_t count);

  // The launched program; an error before a launch.
  engine& current();
  // The same, where it is not running (ended or not): going back from the end works.
  engine& pausedEngine();
  // The same, where it is stopped; an error while it runs or once it has ended.
  engine& stoppedEngine();
  // What an expression sees: the registers, memory, a frame's C locals (0 the
  // innermost), the C globals and the program's names.
  expressionScope scope(std::size_t frame = 0);
  // The C objects that variables shows the members or elements of, by reference
  // from refObjects; forgotten once the program runs.
  int objectReference(std::uint16_t address, machine::cTypeRef type);
  std::vector<cObject> objects;
  // An expression's value as an address; an error naming `what` for anything else.
  std::uint16_t addressOfText(const std::string& text, const char* what);
  // The C object an expression reads (a variable, a member, an element); none for
  // another expression or one that fails.
  std::optional<cObject> objectOfText(const std::string& text);

  std::unique_ptr<engine> program;   // none before a launch
  std::optional<std::string> input;  // the launch's file for the program's standard input
  bool configured = false;           // configurationDone has come
  bool memoryEvents = false;         // the client takes memory events
  bool running = false;              // the program runs between messages
  bool done = false;                 // the session is over

 private:
  void send(nlohmann::json message);
  void handle(incoming m);

  channel& out_;
  inbox& in_;
  capture* stdout_;
  capture* stderr_;
  std::function<void()> after_;
  std::int64_t seq_ = 1;
};

// A request's handler: the body of its response, or null for none; a requestError
// (or any exception) for an error response.
using handler = nlohmann::json (*)(session& s, const nlohmann::json& args);

}  // namespace quarvel::debugger::dap
