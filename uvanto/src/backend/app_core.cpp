#include "backend/app_core.hpp"

#include "backend/page_services.hpp"
#include "services/page_path.hpp"
#include "services/page_ui.hpp"
#include "uvanto/context.hpp"
#include "uvanto/fatal.hpp"

namespace uvanto::detail {

namespace {

// Enough for a few downloads, notifications and file writes at once.
constexpr std::size_t kWorkerThreads = 4;

}  // namespace

AppCore::AppCore(std::shared_ptr<AppContext> context, std::shared_ptr<Runtime> runtime, std::string invoke_key)
    : context_(std::move(context)),
      runtime_(std::move(runtime)),
      invoke_key_(std::move(invoke_key)),
      workers_(kWorkerThreads) {
  pages_.add_core_services(services_);
  services_.add_core_service(make_window_service());
  services_.add_core_service(make_webview_service(devtools_in_build()));
  services_.add_core_service(services::make_image_service());
  services_.add_core_service(services::make_menu_service());
  services_.add_core_service(services::make_path_service());
  services_.add_core_service(services::make_tray_service());
}

AppCore::~AppCore() = default;

// ------------------------------------------------------------------------------------------- run

int AppCore::run_return() {
  auto self = shared_from_this();
  int code = runtime_->run_loop([self] {
    AppHandle app = self->handle();
    if (self->context_ && self->context_->pages) {
      self->context_->pages->prepare_pages(app);
    }
    // Taken out before the call: the hook can never run twice.
    SetupHook hook = std::move(self->setup_);
    self->setup_ = nullptr;
    if (hook) {
      if (auto error = hook(app)) {
        uvanto::fatal("Failed to setup app: error encountered during setup hook: " + error->message);
      }
    }
    if (self->run_event_) self->run_event_(app, RunEvent{RunEventKind::Ready, std::nullopt});
  });

  // The exit never waits on page work: queued tasks are dropped, running ones told to give up; their
  // answers find the loop gone and are dropped. A worker that ends the process itself waits for the
  // tail's lock.
  workers_.cancel();
  call_reader_.cancel();

  // The exit tail, once, whichever road ended the loop.
  return exits_.run_tail(code);
}

void AppCore::notify_run_event(RunEventKind kind, std::optional<int> code) {
  AppHandle app = handle();
  if (run_event_) run_event_(app, RunEvent{kind, code});
}

void AppCore::release() {
  // No task may still use a service below.
  workers_.shutdown();
  call_reader_.shutdown();
  // Moved out first: destroying a handler may run code that looks at the core.
  auto windows = windows_.release();
  auto services = services_.release();
  auto resources = pages_.release();
  auto menu_handlers = menus_.release();
  auto cleanups = exits_.release();
  SetupHook setup = std::move(setup_);
  RunEventHandler run_event = std::move(run_event_);
  std::map<std::type_index, std::shared_ptr<void>> states;
  {
    std::lock_guard lock(state_mutex_);
    states.swap(states_);
  }
  auto trays = trays_.release();
}

// ---------------------------------------------------------------------------------------- threads

std::optional<Error> AppCore::on_loop(const std::function<std::optional<Error>()>& call) {
  if (runtime_->on_loop_thread()) return call();
  auto self = shared_from_this();
  if (!runtime_->post([call] { (void)call(); })) return Error{"the event loop is no longer running"};
  return std::nullopt;
}

// ------------------------------------------------------------------------------------------ state

bool AppCore::register_state(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_mutex_);
  return states_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppCore::lookup_state(std::type_index type) const {
  std::lock_guard lock(state_mutex_);
  auto found = states_.find(type);
  return found == states_.end() ? nullptr : found->second;
}

}  // namespace uvanto::detail
