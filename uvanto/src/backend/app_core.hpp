// The platform's core behind AppHandle: windows and their handlers, services, shared state, menus and
// the roads that end the loop. Backend-neutral; the backend reports into it as its RuntimeHost.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "backend/exit_roads.hpp"
#include "backend/menu_registry.hpp"
#include "backend/page_glue.hpp"
#include "backend/runtime.hpp"
#include "backend/service_registry.hpp"
#include "backend/tray_registry.hpp"
#include "backend/window_registry.hpp"
#include "ipc/answer.hpp"
#include "ipc/bridge.hpp"
#include "ipc/channels.hpp"
#include "ipc/events.hpp"
#include "ipc/workers.hpp"
#include "uvanto/app.hpp"
#include "uvanto/resources.hpp"
#include "uvanto/tray.hpp"

namespace uvanto::detail {

class AppListeners;

class AppCore final : public RuntimeHost, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(std::shared_ptr<AppContext> context, std::shared_ptr<Runtime> runtime, std::string invoke_key);
  ~AppCore() override;

  AppHandle handle() { return AppHandle(shared_from_this()); }
  Runtime& runtime() { return *runtime_; }
  const std::shared_ptr<Runtime>& runtime_ptr() const { return runtime_; }
  // The run's invoke key (ipc/invoke_key.hpp); only the pages' scripts and the call check see it.
  const std::string& invoke_key() const { return invoke_key_; }

  // ---- build and run
  ServiceRegistry& services() { return services_; }
  void set_setup(SetupHook hook) { setup_ = std::move(hook); }
  void set_run_event(RunEventHandler handler) { run_event_ = std::move(handler); }
  int run_return();
  // Lets go of everything that handlers and services hold, which may include handles to this core.
  void release();

  // ---- windows
  WindowRegistry& windows() { return windows_; }
  const WindowRegistry& windows() const { return windows_; }
  // Runs `call` at once on the loop thread, or hands it to the loop (and answers success).
  std::optional<Error> on_loop(const std::function<std::optional<Error>()>& call);
  // Runs `query` on the loop thread and gives its answer: at once on the loop thread; from another
  // thread the query is handed to the loop and the caller waits for it. An error when the loop can no
  // longer take it, or ends before it runs.
  template <class T>
  Result<T> ask_loop(std::function<Result<T>()> query) const;

  // ---- state
  bool register_state(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> lookup_state(std::type_index type) const;

  // ---- menus
  MenuRegistry& menus() { return menus_; }

  // ---- tray icons
  TrayRegistry& trays() { return trays_; }

  // ---- worker threads
  // Runs `task` on a worker thread; false once the workers have stopped at the end of the loop.
  bool run_on_worker(std::function<void()> task) { return workers_.submit(std::move(task)); }

  // ---- page bridge: events, channels, resource tables
  PageGlue& pages() { return pages_; }
  const PageGlue& pages() const { return pages_; }

  // ---- exit
  ExitRoads& exits() { return exits_; }
  // Tells the application's run-event handler, when it has one.
  void notify_run_event(RunEventKind kind, std::optional<int> code);

  // ---- RuntimeHost
  const AppContext& context() const override { return *context_; }
  const std::shared_ptr<AppContext>& context_ptr() const { return context_; }
  void window_close_requested(const std::string& label) override;
  void window_destroyed(const std::string& label) override;
  void window_moved(const std::string& label, PhysicalPosition position) override;
  void window_resized(const std::string& label, PhysicalSize size) override;
  void window_focus_changed(const std::string& label, bool focused) override;
  void menu_item_chosen(const std::string& id) override;
  void quit_item_chosen() override;
  void tray_event(const TrayIconEvent& event) override;
  bool accepts_new_windows(const std::string& opener) const override;
  NewWindowResponse new_window_requested(const std::string& opener, std::string_view uri,
                                         NewWindowFeatures features) override;
  void page_committed(const std::string& label) override;
  void page_request(const std::string& label, ipc::PageRequest request,
                    std::function<void(ipc::PageAnswer)> answer) override;
  void page_message(const std::string& label, const std::string& page_url, std::string message) override;

 private:
  std::shared_ptr<AppContext> context_;
  std::shared_ptr<Runtime> runtime_;
  const std::string invoke_key_;
  ServiceRegistry services_{*this};
  PageGlue pages_{*this};
  SetupHook setup_;
  RunEventHandler run_event_;
  WindowRegistry windows_{*this};
  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  MenuRegistry menus_{*this};
  TrayRegistry trays_{*this};
  ExitRoads exits_{*this};
  // Blocking work of services; stopped and joined once the loop has ended.
  ipc::WorkerPool workers_;
};

template <class T>
Result<T> AppCore::ask_loop(std::function<Result<T>()> query) const {
  if (runtime_->on_loop_thread()) return query();
  // The promise lives as long as the task: a task that the loop drops unrun breaks it, and the caller
  // learns that instead of waiting for ever.
  auto answer = std::make_shared<std::promise<Result<T>>>();
  std::future<Result<T>> future = answer->get_future();
  bool taken = runtime_->post([answer, query = std::move(query)]() mutable { answer->set_value(query()); });
  answer.reset();
  if (!taken) return Error{"the event loop is no longer running"};
  try {
    return future.get();
  } catch (const std::future_error&) {
    return Error{"the event loop is no longer running"};
  }
}

// Starts a new copy of this executable with the arguments this process got (program path excepted).
std::optional<Error> spawn_copy_of_self();

}  // namespace uvanto::detail
