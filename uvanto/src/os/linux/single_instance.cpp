/*
 * Lets later launches find the instance that already runs for this user, hand it a text and get a
 * number back over a Unix socket. instance_folder picks the place, and a file lock decides which
 * process serves. The holder calls InstanceServer::listen, whose thread gathers frames and passes
 * each complete message to the handler with a Reply that owns the connection. A later launch uses
 * connect_instance and then send_message, which blocks until the answer comes. The lock must be
 * held before listen, because listen removes whatever is at the socket path.
 */
#include "os/linux/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <system_error>
#include <vector>

namespace uvanto::os {

namespace {

Error system_error(const std::string& what, int code = errno) { return Error{what + ": " + std::strerror(code)}; }

// A folder of this user that no one else may enter or list.
bool private_folder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The path needs room for its closing zero, so on Linux, with 108 bytes in sun_path, 107 is the
  // longest that fits.
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::geteuid();
}

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t get_le(std::string_view in, int bytes) {
  std::uint64_t value = 0;
  // Starts at the highest byte. `in` must hold at least `bytes` characters, and the cast keeps a
  // byte of 0x80 or more from being widened as a negative number.
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
  return value;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part, so the rest goes round again. MSG_NOSIGNAL turns a vanished peer
    // into an error return instead of a SIGPIPE, which would by default end the process.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

// ------------------------------------------------------------------------------------ descriptors

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// --------------------------------------------------------------------------------------- names

std::optional<std::string> session_display(const char* wayland_display, const char* x_display) {
  std::string display;
  if (wayland_display != nullptr && wayland_display[0] != '\0') {
    display = wayland_display;
  } else if (x_display != nullptr && x_display[0] != '\0') {
    display = x_display;
    // host:display.screen: the screens of one display belong to one session.
    const std::size_t colon = display.rfind(':');
    // The search starts at the colon so that dots in the host name stay: "my.host:10.0" becomes
    // "my.host:10", and then "my.host_10" below.
    const std::size_t dot = display.find('.', colon == std::string::npos ? 0 : colon);
    if (colon != std::string::npos && dot != std::string::npos) display.erase(dot);
  } else {
    return std::nullopt;
  }
  for (char& c : display) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    if (!plain) c = '_';
  }
  return display;
}

InstanceNames session_instance_names(std::string_view identifier, const std::optional<std::string>& display) {
  InstanceNames names = instance_names(identifier);
  if (display) {
    for (std::string* name : {&names.mutex, &names.window_class, &names.window_name}) *name += "-" + *display;
  }
  return names;
}

// ------------------------------------------------------------------------------- folder and lock

Result<std::filesystem::path> instance_folder(std::string_view identifier) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    struct stat st {};
    // A runtime folder that others may enter is passed over, not reported, and the temporary
    // folder is tried instead.
    if (::stat(runtime, &st) == 0 && private_folder(st)) return std::filesystem::path(runtime);
  }
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  std::filesystem::path folder = temp / (std::string(identifier) + "-" + std::to_string(::geteuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return system_error("cannot create " + folder.string());
  // Someone else may have made it first (the temporary folder is shared): only a real folder of ours
  // that nobody else can enter will do.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return system_error("cannot read " + folder.string());
  if (!private_folder(st)) return Error{folder.string() + " is not a folder that only this user can enter"};
  return folder;
}

// An error, an empty optional (the lock is held elsewhere) and a descriptor are three different
// results. The lock lasts only while the descriptor stays open, so the caller must keep it; the
// file left behind afterwards blocks no one.
Result<std::optional<UniqueFd>> take_instance_lock(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return system_error("cannot open " + path.string());
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return std::optional<UniqueFd>(std::move(fd));
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
    return system_error("cannot lock " + path.string());
  }
}

Result<std::optional<UniqueFd>> wait_for_instance_lock(const std::filesystem::path& path,
                                                       std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto lock = take_instance_lock(path);
    // One try is made even with a wait of zero. An error ends the wait at once, and past the
    // deadline the last result, an empty optional, goes back as it is.
    if (!lock.ok() || lock.value() || std::chrono::steady_clock::now() >= deadline) return lock;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// ---------------------------------------------------------------------------------------- frames

std::string encode_frame(std::uint64_t mark, std::string_view text) {
  // Eight bytes of mark, four of length, then the text: mark 1 with "hi" takes 14 bytes.
  // read_frame relies on this layout.
  std::string out;
  out.reserve(kFrameHeader + text.size());
  put_le(out, mark, 8);
  put_le(out, static_cast<std::uint32_t>(text.size()), 4);
  out.append(text);
  return out;
}

std::string encode_answer(std::int64_t answer) {
  std::string out;
  // The cast keeps the bit pattern, so -1 travels as eight bytes of 0xFF and send_message casts it
  // back to -1.
  put_le(out, static_cast<std::uint64_t>(answer), 8);
  return out;
}

FrameState read_frame(std::string_view bytes, std::size_t max_text) {
  FrameState state;
  // Too short for a header: the defaults of FrameState go back, and serve works out from `wanted`
  // how much to ask for.
  if (bytes.size() < kFrameHeader) return state;
  state.mark = get_le(bytes, 8);
  std::uint64_t length = get_le(bytes.substr(8), 4);
  if (length > max_text) {
    state.kind = FrameState::Kind::TooLarge;
    return state;
  }
  state.wanted = kFrameHeader + static_cast<std::size_t>(length);
  if (bytes.size() < state.wanted) return state;
  state.kind = FrameState::Kind::Complete;
  // This is a view into `bytes`, valid only while the caller's buffer is unchanged.
  state.text = bytes.substr(kFrameHeader, static_cast<std::size_t>(length));
  return state;
}

void Reply::answer(std::int64_t value) {
  // Answering closes the connection, so a second call finds no valid descriptor and does nothing.
  if (!fd_ || !fd_->valid()) return;
  // The sender reads nothing before it has sent everything, so the few bytes fit in the socket's
  // buffer; a sender that is gone or never reads loses its answer.
  std::string bytes = encode_answer(value);
  (void)::send(fd_->get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  fd_->reset();
}

// ---------------------------------------------------------------------------------------- server

Result<std::unique_ptr<InstanceServer>> InstanceServer::listen(const std::filesystem::path& path, Handler handler,
                                                               ServerLimits limits) {
  auto address = socket_address(path);
  if (!address) return Error{"the socket path is too long: " + path.string()};
  // Non-blocking, because serve accepts until nothing is waiting and would otherwise hang in
  // accept4.
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return system_error("cannot create a socket");
  // Whatever is left at the path belongs to an instance that is gone: the caller holds the lock.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return system_error("cannot remove " + path.string());
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return system_error("cannot bind " + path.string());
  }
  // The folder already keeps others out; the socket itself says the same.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener.get(), SOMAXCONN) != 0) {
    Error error = system_error("cannot listen at " + path.string());
    ::unlink(path.c_str());
    return error;
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    Error error = system_error("cannot create a pipe");
    ::unlink(path.c_str());
    return error;
  }
  std::unique_ptr<InstanceServer> server(new InstanceServer(path, std::move(listener), UniqueFd(wake[0]),
                                                            UniqueFd(wake[1]), std::move(handler), limits));
  // The thread keeps a plain pointer: the object stays at its heap address when the unique_ptr
  // moves, and the destructor joins the thread before the members go.
  server->thread_ = std::thread([raw = server.get()] { raw->serve(); });
  return server;
}

InstanceServer::InstanceServer(std::filesystem::path path, UniqueFd listener, UniqueFd wake_read,
                               UniqueFd wake_write, Handler handler, ServerLimits limits)
    : path_(std::move(path)),
      listener_(std::move(listener)),
      wake_read_(std::move(wake_read)),
      wake_write_(std::move(wake_write)),
      handler_(std::move(handler)),
      limits_(limits) {}

InstanceServer::~InstanceServer() {
  // The byte makes poll return in serve, which then leaves its loop. join waits for a handler that
  // is still running, so the server must not be destroyed from within its own handler.
  if (thread_.joinable()) {
    char byte = 1;
    while (::write(wake_write_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  ::unlink(path_.c_str());
}

// Runs on the server's own thread, and so does the handler: while it works, no other connection is
// read or accepted.
void InstanceServer::serve() {
  using Clock = std::chrono::steady_clock;
  struct Pending {
    UniqueFd fd;
    std::string bytes;
    Clock::time_point deadline;
  };
  std::deque<Pending> pending;
  std::vector<pollfd> polled;
  std::vector<char> chunk(64 * 1024);

  for (;;) {
    // Slot 0 is the wake pipe, slot 1 the listener, and pending[i] sits at i + 2; `pending` must
    // keep its order until the results have been read.
    polled.clear();
    polled.push_back({wake_read_.get(), POLLIN, 0});
    polled.push_back({listener_.get(), POLLIN, 0});
    for (const auto& connection : pending) polled.push_back({connection.fd.get(), POLLIN, 0});
    int timeout = -1;
    if (!pending.empty()) {
      auto first = std::min_element(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
                     return a.deadline < b.deadline;
                   })->deadline;
      // Rounded up: 0.4 ms taken as 0 would make poll return at once, again and again, until the
      // deadline. The clamp at 60 seconds only means an extra round.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60 * 1000));
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polled[0].revents != 0) return;

    // Read what the connections have for us first: the list changes below.
    std::vector<bool> drop(pending.size(), false);
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (polled[i + 2].revents == 0) continue;
      Pending& connection = pending[i];
      FrameState state = read_frame(connection.bytes, limits_.max_text);
      // Asks for no more than this frame still lacks: a header announcing 100 bytes makes `wanted`
      // 112, so 100 are asked for after the first 12.
      std::size_t want = state.wanted - connection.bytes.size();
      ssize_t got = ::recv(connection.fd.get(), chunk.data(), std::min(want, chunk.size()), 0);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (got <= 0) {  // gone before the whole message came, or broken
        drop[i] = true;
        continue;
      }
      connection.bytes.append(chunk.data(), static_cast<std::size_t>(got));
      state = read_frame(connection.bytes, limits_.max_text);
      if (state.kind == FrameState::Kind::TooLarge) {
        drop[i] = true;
      } else if (state.kind == FrameState::Kind::Complete) {
        // The text is copied out, as state.text points into a buffer that goes with the
        // connection. The descriptor moves into the Reply, so dropping the entry below no longer
        // closes the socket.
        ReceivedMessage message{state.mark, std::string(state.text)};
        handler_(std::move(message), Reply(std::move(connection.fd)));
        drop[i] = true;
      }
    }
    auto now = Clock::now();
    std::deque<Pending> kept;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (!drop[i] && pending[i].deadline > now) kept.push_back(std::move(pending[i]));
    }
    pending.swap(kept);

    // New connections are taken last because they have no slot in `polled` yet; the next round
    // polls them.
    if ((polled[1].revents & POLLIN) != 0) {
      for (;;) {
        UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.valid()) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          break;  // nothing more waiting, or out of descriptors until a connection closes
        }
        if (!peer_is_this_user(fd.get())) continue;
        // A full list gives up its oldest connection, so that silent ones do not keep a new launch
        // out.
        if (pending.size() >= limits_.max_pending) pending.pop_front();
        pending.push_back({std::move(fd), std::string(), Clock::now() + limits_.read_wait});
      }
    }
  }
}

// ---------------------------------------------------------------------------------------- client

std::optional<UniqueFd> connect_instance(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return std::nullopt;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::nullopt;
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) break;
    if (errno == EINTR) continue;
    return std::nullopt;
  }
  // Our launch's directory and arguments go to no one but another instance of this user.
  if (!peer_is_this_user(fd.get())) return std::nullopt;
  return fd;
}

// Sets no time limit of its own on the answer. An empty result does not prove that the message was
// lost: the other side may have handled it and gone before answering.
std::optional<std::int64_t> send_message(const UniqueFd& connection, std::uint64_t mark, std::string_view text) {
  if (!write_all(connection.get(), encode_frame(mark, text))) return std::nullopt;
  std::string answer;
  char buffer[8];
  while (answer.size() < sizeof buffer) {
    ssize_t got = ::recv(connection.get(), buffer, sizeof buffer - answer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return static_cast<std::int64_t>(get_le(answer, 8));
}

}  // namespace uvanto::os
