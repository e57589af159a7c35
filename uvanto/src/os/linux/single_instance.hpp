// The Linux form of the single-instance guard: an advisory lock (flock) on the file "<identifier>-sim"
// and a Unix stream socket "<identifier>-sic", both in a folder that only the user can enter. The
// running instance holds the lock and listens on the socket; a later launch that finds the lock taken
// connects, sends the launch message and waits for the answer.
//
// On the socket a message is framed as the Windows form carries it: the mark (8 bytes, little-endian),
// the byte length of the text (4 bytes, little-endian), then the text; the answer is 8 bytes,
// little-endian, signed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "os/instance_message.hpp"
#include "uvanto/result.hpp"

namespace uvanto::os {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// The graphical session a launch belongs to, as a piece of a file name: the Wayland display when
// there is one (GTK's first choice), else the X display without its screen number (":0.0" and ":0"
// are one display); every character outside [A-Za-z0-9._-] becomes "_". Nothing outside a graphical
// session (neither set, or both empty).
std::optional<std::string> session_display(const char* wayland_display, const char* x_display);

// The guard's names for one graphical session: the identifier's names (instance_names), each
// followed by "-" and the session's display, so that the same user on another display runs an
// instance of its own. Without a display, the identifier's names alone.
InstanceNames session_instance_names(std::string_view identifier, const std::optional<std::string>& display);

// Where the lock file and the socket live: $XDG_RUNTIME_DIR when it is an absolute path to a folder
// of this user that nobody else may enter; otherwise "<identifier>-<uid>" in the system's temporary
// folder, made owner-only. An error when neither is such a folder.
Result<std::filesystem::path> instance_folder(std::string_view identifier);

// Takes the lock at `path` (the file is made owner-only when it does not exist yet) without waiting.
// The descriptor that holds it (closing it lets go), or nothing when another process holds it.
Result<std::optional<UniqueFd>> take_instance_lock(const std::filesystem::path& path);

// As take_instance_lock, trying again until the holder lets go or `wait` has passed: for a launch
// whose running instance is on its way out.
Result<std::optional<UniqueFd>> wait_for_instance_lock(const std::filesystem::path& path,
                                                       std::chrono::milliseconds wait);

inline constexpr std::size_t kFrameHeader = 12;

std::string encode_frame(std::uint64_t mark, std::string_view text);
std::string encode_answer(std::int64_t answer);

// How far the bytes received so far make a frame.
struct FrameState {
  enum class Kind { Incomplete, Complete, TooLarge };
  Kind kind = Kind::Incomplete;
  std::size_t wanted = kFrameHeader;  // the frame's whole size, as far as it is known
  std::uint64_t mark = 0;
  std::string_view text;  // Complete: the text, inside the bytes given
};
FrameState read_frame(std::string_view bytes, std::size_t max_text);

// A received message, and the way to answer its sender. Answering is optional: when the last copy
// of the Reply goes the connection closes, and a sender still waiting sees it closed.
struct ReceivedMessage {
  std::uint64_t mark = 0;
  std::string text;
};
class Reply {
 public:
  explicit Reply(UniqueFd fd) : fd_(std::make_shared<UniqueFd>(std::move(fd))) {}
  // Sends the answer once and closes the connection; never blocks.
  void answer(std::int64_t value);

 private:
  std::shared_ptr<UniqueFd> fd_;
};

struct ServerLimits {
  // How long a connection may take to deliver its whole message.
  std::chrono::milliseconds read_wait{5000};
  // The largest text taken; a longer one closes the connection unanswered.
  std::size_t max_text = 1 << 20;
  // Connections being read at once; a new one beyond this pushes out the oldest.
  std::size_t max_pending = 8;
};

// The running instance's side: listens at `path` on a thread of its own, which reads every
// connection without blocking (a sender that says nothing, too much or rubbish holds up nobody) and
// hands each complete message to `handler`, on that thread. Only peers of this user are read.
class InstanceServer {
 public:
  using Handler = std::function<void(ReceivedMessage message, Reply reply)>;

  // A socket file left at `path` by an instance that is gone is replaced; call it holding the lock.
  static Result<std::unique_ptr<InstanceServer>> listen(const std::filesystem::path& path, Handler handler,
                                                        ServerLimits limits = {});
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;
  // Stops the thread, closes the connections still being read unanswered, closes the socket and
  // removes its file.
  ~InstanceServer();

 private:
  InstanceServer(std::filesystem::path path, UniqueFd listener, UniqueFd wake_read, UniqueFd wake_write,
                 Handler handler, ServerLimits limits);
  void serve();

  std::filesystem::path path_;
  UniqueFd listener_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  Handler handler_;
  ServerLimits limits_;
  std::thread thread_;
};

// A later launch's side: the connection to the running instance at `path`, or nothing when nobody
// of this user listens there.
std::optional<UniqueFd> connect_instance(const std::filesystem::path& path);

// Sends one message and waits, without a time limit, for the answer; nothing when the running
// instance closed the connection without one or it broke.
std::optional<std::int64_t> send_message(const UniqueFd& connection, std::uint64_t mark, std::string_view text);

}  // namespace uvanto::os
