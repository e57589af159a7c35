#include "services/single_instance.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/utf8.hpp"
#include "os/instance_message.hpp"
#include "uvanto/app.hpp"
#include "uvanto/context.hpp"

namespace uvanto::services {

std::string current_directory_text() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  std::string directory(buffer.data());
  return utf8::is_valid(directory) ? directory : std::string();
}

std::vector<std::string> process_arguments() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

SingleInstanceService::SingleInstanceService(SecondInstanceHandler handler)
    : handler_(std::make_shared<const SecondInstanceHandler>(std::move(handler))) {}

SingleInstanceService::~SingleInstanceService() { release(); }

std::optional<Error> SingleInstanceService::initialize(AppHandle& app) {
  const std::string& identifier = app.context().config.identifier;
  // One instance per graphical session: the same user on another display runs one of its own.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");  // NOLINT(concurrency-mt-unsafe): read only
  const char* x11 = std::getenv("DISPLAY");              // NOLINT(concurrency-mt-unsafe): read only
  os::InstanceNames names = os::session_instance_names(identifier, os::session_display(wayland, x11));
  // Without a private folder, a lock or a socket there is nothing to guard with: the launch runs as
  // an instance of its own, as one does that cannot reach the running instance.
  auto folder = os::instance_folder(identifier);
  if (!folder.ok()) return std::nullopt;
  auto lock = os::take_instance_lock(folder.value() / names.mutex);
  if (!lock.ok()) return std::nullopt;

  if (!lock.value()) {
    auto peer = os::connect_instance(folder.value() / names.window_class);
    // The running instance has its lock but does not listen (yet): this launch runs unguarded and
    // answers nobody.
    if (!peer) return std::nullopt;
    // Any answer means the running instance took the launch: this one ends.
    if (os::send_message(*peer, os::kLaunchMark, os::launch_text(current_directory_text(), process_arguments()))) {
      app.end_process(0);
    }
    // No answer: the running instance has begun its exit and shows nothing any more. Wait for it to
    // go and take its place; should it linger, run unguarded rather than end with nothing shown.
    lock = os::wait_for_instance_lock(folder.value() / names.mutex, kExitWait);
    if (!lock.ok() || !lock.value()) return std::nullopt;
  }

  lock_ = std::move(*lock.value());
  // The thread that reads later launches must not keep the application alive: it reaches it through
  // a weak reference and hands each launch to the loop, where the handler runs.
  std::weak_ptr<detail::AppCore> core = app.core();
  auto handler = handler_;
  auto server = os::InstanceServer::listen(
      folder.value() / names.window_class, [core, handler](os::ReceivedMessage message, os::Reply reply) {
        if (message.mark != os::kLaunchMark) {
          reply.answer(os::kLaunchAnswer);
          return;
        }
        auto strong = core.lock();
        if (!strong) return;
        AppHandle(strong).run_on_loop([core, handler, launch = os::read_launch(message.text), reply]() mutable {
          if (auto alive = core.lock()) {
            AppHandle running(alive);
            if (*handler) (*handler)(running, std::move(launch.args), std::move(launch.directory));
          }
          reply.answer(os::kLaunchAnswer);
        });
      });
  // As on Windows, where the signal window's creation is not checked: later launches that cannot
  // reach this one run unguarded.
  if (server.ok()) server_ = std::move(server).value();
  return std::nullopt;
}

void SingleInstanceService::on_exit(AppHandle&) { release(); }

void SingleInstanceService::release() {
  // The socket goes before the lock: once the lock is free a new launch may become the running
  // instance and put its own socket at the same path, which ours must not remove.
  server_.reset();
  lock_.reset();
}

}  // namespace uvanto::services

namespace uvanto {

std::unique_ptr<Service> make_single_instance_service(SecondInstanceHandler on_second_instance) {
  return std::make_unique<services::SingleInstanceService>(std::move(on_second_instance));
}

}  // namespace uvanto
