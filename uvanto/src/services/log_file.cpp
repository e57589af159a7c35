#include "services/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "services/log_line.hpp"

namespace uvanto::log::detail {

LogFile::LogFile(std::filesystem::path path, std::uint64_t max_size) : path_(std::move(path)), max_size_(max_size) {}

LogFile::~LogFile() {
  std::lock_guard lock(mutex_);
  close_locked();
}

std::optional<std::string> LogFile::open_at_install() {
  std::lock_guard lock(mutex_);
  if (auto error = open_locked()) return error;
  if (size_ >= max_size_) return rotate_locked();
  return std::nullopt;
}

std::optional<std::string> LogFile::write_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  // Lines held back by an earlier failure go first, so the file keeps the order of the records.
  while (!held_.empty()) {
    if (auto error = write_one_locked(held_.front())) {
      hold_locked(std::string(line));
      return error;
    }
    held_bytes_ -= held_.front().size();
    held_.pop_front();
  }
  if (auto error = write_one_locked(line)) {
    hold_locked(std::string(line));
    return error;
  }
  return std::nullopt;
}

std::uint64_t LogFile::size_count() const {
  std::lock_guard lock(mutex_);
  return size_;
}

std::uint64_t LogFile::held_bytes() const {
  std::lock_guard lock(mutex_);
  return held_bytes_;
}

std::optional<std::string> LogFile::open_locked() {
  close_locked();
  // Appending, so other processes may read, write or delete the file meanwhile.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return os_error_text(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return os_error_text(error);
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return std::nullopt;
}

std::optional<std::string> LogFile::rotate_locked() {
  close_locked();
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return os_error_text(errno);
  return open_locked();
}

std::optional<std::string> LogFile::write_one_locked(std::string_view line) {
  if (fd_ < 0) {
    if (auto error = open_locked()) return error;
  }
  if (size_ != 0 && size_ + line.size() > max_size_) {
    if (auto error = rotate_locked()) return error;
  }
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // Take a half-written line back out so the file never holds a piece of a line. Appending
      // leaves the offset at the end of what was written, so the piece starts `done` bytes before.
      if (done != 0) {
        const off_t end = ::lseek(fd_, 0, SEEK_CUR);
        if (end >= static_cast<off_t>(done)) {
          [[maybe_unused]] const int ignored = ::ftruncate(fd_, end - static_cast<off_t>(done));
        }
      }
      // The next attempt opens the file again and counts its real length.
      close_locked();
      return os_error_text(error);
    }
    done += static_cast<std::size_t>(n);
  }
  size_ += line.size();
  return std::nullopt;
}

void LogFile::close_locked() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void LogFile::hold_locked(std::string line) {
  held_bytes_ += line.size();
  held_.push_back(std::move(line));
  while (held_bytes_ > max_size_ && held_.size() > 1) {
    held_bytes_ -= held_.front().size();
    held_.pop_front();
  }
}

}  // namespace uvanto::log::detail
