// The platform's core behind AppHandle: a thin composition of the parts that own the application's
// state (services, pages' glue, windows, menus, tray icons, exit roads), through which the rest of the
// platform reaches them. Backend-neutral; the backend reports into it through its RuntimeHost.
// Threads: each part says which thread owns its state; the core itself holds only what is fixed at
// its making (context, runtime, invoke key) and the setup and run-event hooks (loop thread).
#pragma once

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>

#include "backend/backend_reports.hpp"
#include "backend/exit_roads.hpp"
#include "backend/menu_registry.hpp"
#include "backend/page_glue.hpp"
#include "backend/runtime.hpp"
#include "backend/service_registry.hpp"
#include "backend/tray_registry.hpp"
#include "backend/window_registry.hpp"
#include "ipc/workers.hpp"
#include "uvanto/app.hpp"

namespace uvanto::detail {

class AppCore final : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(std::shared_ptr<AppContext> context, std::shared_ptr<Runtime> runtime, std::string invoke_key);
  ~AppCore();

  AppHandle handle() { return AppHandle(shared_from_this()); }
  const AppContext& context() const { return *context_; }
  const std::shared_ptr<AppContext>& context_ptr() const { return context_; }
  Runtime& runtime() { return *runtime_; }
  const std::shared_ptr<Runtime>& runtime_ptr() const { return runtime_; }
  // The run's invoke key (ipc/invoke_key.hpp); only the pages' scripts and the call check see it.
  const std::string& invoke_key() const { return invoke_key_; }
  // What the backend reports into; given to Runtime::start.
  RuntimeHost& host() { return reports_; }

  // ---- the parts
  ServiceRegistry& services() { return services_; }
  PageGlue& pages() { return pages_; }
  const PageGlue& pages() const { return pages_; }
  WindowRegistry& windows() { return windows_; }
  const WindowRegistry& windows() const { return windows_; }
  MenuRegistry& menus() { return menus_; }
  TrayRegistry& trays() { return trays_; }
  ExitRoads& exits() { return exits_; }

  // ---- build and run
  void set_setup(SetupHook hook) { setup_ = std::move(hook); }
  void set_run_event(RunEventHandler handler) { run_event_ = std::move(handler); }
  int run_return();
  // Tells the application's run-event handler, when it has one.
  void notify_run_event(RunEventKind kind, std::optional<int> code);
  // Lets go of everything that handlers and services hold, which may include handles to this core.
  void release();

  // ---- state shared by type; any thread
  bool register_state(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> lookup_state(std::type_index type) const;

  // ---- threads
  // Runs `call` at once on the loop thread, or hands it to the loop (and answers success).
  std::optional<Error> on_loop(const std::function<std::optional<Error>()>& call);
  // Runs `query` on the loop thread and gives its answer: at once on the loop thread; from another
  // thread the query is handed to the loop and the caller waits for it. An error when the loop can no
  // longer take it, or ends before it runs.
  template <class T>
  Result<T> ask_loop(std::function<Result<T>()> query) const;
  // Runs `task` on a worker thread; false once the workers have stopped at the end of the loop.
  bool run_on_worker(std::function<void()> task) { return workers_.submit(std::move(task)); }
  // Reads a heavy page call on the thread kept for that; false once the loop has ended.
  bool read_off_loop(std::function<void()> task) { return call_reader_.submit(std::move(task)); }

 private:
  std::shared_ptr<AppContext> context_;
  std::shared_ptr<Runtime> runtime_;
  const std::string invoke_key_;
  BackendReports reports_{*this};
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
  // Blocking work of services; cancelled once the loop has ended, joined when the core is released.
  ipc::WorkerPool workers_;
  // A thread of its own, so that page calls never wait behind a download.
  ipc::WorkerPool call_reader_{1};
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
