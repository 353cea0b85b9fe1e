// quarvel-run --dap: the connection set up (a TCP port's first client, or the
// process's standard input and output) before the session's loop takes it.
#include "adapter.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dap/loop.hpp"

namespace quarvel::debugger {

namespace {

// The first connection to 127.0.0.1 on `port`; -1, said on standard error, for none.
int acceptOne(std::uint16_t port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      listen(listener, 1) != 0) {
    fmt::print(stderr, "quarvel-run: --dap-port {}: {}\n", port, std::strerror(errno));
    return -1;
  }
  fmt::print(stderr, "quarvel-run: waiting for a debugger on 127.0.0.1:{}\n", port);
  const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  if (client < 0) {
    fmt::print(stderr, "quarvel-run: --dap-port {}: {}\n", port, std::strerror(errno));
  }
  return client;
}

}  // namespace

int serveDap(std::optional<std::uint16_t> port) {
  int in = -1;
  int out = -1;
  if (port) {
    in = acceptOne(*port);
    if (in < 0) return 2;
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
  dap::run(in, out);
  return 0;
}

}  // namespace quarvel::debugger
