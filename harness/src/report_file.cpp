// A report file written whole or not at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runner_internal.hpp"

namespace check::detail {

std::optional<std::string> reportFile::open(const std::string& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  // The temporary file sits beside the target, so that the rename stays on one
  // file system and so is atomic; the process id keeps two runs apart.
  const std::string stem = target + ".tmp-" + std::to_string(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      target_ = target;
      temporary_ = std::move(name);
      return std::nullopt;
    }
    if (errno != EEXIST) return std::strerror(errno);
  }
  return std::strerror(EEXIST);
}

std::optional<std::string> reportFile::commit(std::string_view text) {
  std::optional<std::string> failure;
  while (!text.empty() && !failure) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n >= 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      failure = std::strerror(errno);
    }
  }
  if (::close(fd_) != 0 && !failure) failure = std::strerror(errno);
  fd_ = -1;
  if (!failure && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    failure = std::strerror(errno);
  }
  if (failure) {
    ::unlink(temporary_.c_str());
  }
  temporary_.clear();
  return failure;
}

reportFile::~reportFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

}  // namespace check::detail
