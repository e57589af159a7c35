#include "backend/page_glue.hpp"

#include "backend/app_core.hpp"
#include "backend/page_services.hpp"
#include "ipc/resources.hpp"
#include "ipc/scripts.hpp"
#include "uvanto/context.hpp"

namespace uvanto::detail {

PageGlue::PageGlue(AppCore& core)
    : core_(core),
      bridge_(core.invoke_key(), [&core](std::string_view name) { return core.services().find_service(name); }) {
  // Scripts are evaluated by the runtime alone, which the core owns; the bridge's parts hold it, not
  // the core, so nothing here keeps the core alive.
  std::shared_ptr<Runtime> engine = core.runtime_ptr();
  auto evaluate = [engine](const std::string& window, const std::string& script) {
    (void)engine->eval_script(window, script);
  };
  events_ = std::make_shared<ipc::Events>(evaluate);
  channels_ = std::make_shared<ipc::ChannelHub>(
      [engine](std::function<void()> task) {
        if (!engine->on_loop_thread()) return engine->post(std::move(task));
        task();
        return true;
      },
      evaluate);
  app_listeners_ = std::make_shared<AppListeners>();
  intake_ = std::make_shared<CallIntake>([&core](std::function<void()> task) { return core.read_off_loop(std::move(task)); },
                                         to_loop());
  // The channel-fetch operation needs no grant; the bridge hands it here once the key has matched.
  auto channels = channels_;
  bridge_.set_channel_fetch([channels](const std::string& label, ipc::Call call, Responder respond) {
    channels->fetch(label, call.headers, respond);
  });
}

void PageGlue::add_core_services(ServiceRegistry& services) {
  services.add_core_service(ipc::make_event_service(events_));
  services.add_core_service(ipc::make_resources_service());
  services.add_core_service(make_app_service(app_listeners_));
}

std::string PageGlue::page_script(const std::string& label) const {
  return ipc::compose_page_script(ipc::PageScriptValues{core_.invoke_key(), label}, core_.services().page_scripts());
}

void PageGlue::window_built(const std::string& label) {
  {
    std::lock_guard lock(resources_mutex_);
    resources_[label] = std::make_shared<ResourceTable>();
  }
  channels_->page_changed(label);
}

void PageGlue::window_gone(const std::string& label) {
  intake_->forget(label);
  events_->forget_page(label);
  app_listeners_->forget_window(label);
  channels_->window_gone(label);
  std::shared_ptr<ResourceTable> table;
  {
    std::lock_guard lock(resources_mutex_);
    if (auto found = resources_.find(label); found != resources_.end()) {
      table = std::move(found->second);
      resources_.erase(found);
    }
  }
  // Emptied here rather than left to the last holder: a service still working with the table must not
  // keep the window's resources alive.
  if (table) table->clear();
}

void PageGlue::page_committed(const std::string& label) {
  if (!core_.windows().has_window(label)) return;
  // The document before this one is gone, and with it its calls still coming in, its listeners,
  // channels and held data.
  intake_->forget(label);
  events_->forget_page(label);
  app_listeners_->forget_window(label);
  channels_->page_changed(label);
  // What it made through the host (pictures, menus, tray icons, updates) goes too: no later document
  // of the window can name it, and a page that reloads in a loop must not pile it up.
  if (auto table = resources(label)) table->clear();
}

ipc::ToLoop PageGlue::to_loop() const {
  // Weak: a responder that a service keeps past the application's end must not keep the backend.
  std::weak_ptr<Runtime> weak = core_.runtime_ptr();
  return [weak](std::function<void()> task) {
    auto runtime = weak.lock();
    if (!runtime) return false;
    if (runtime->on_loop_thread()) {
      task();
      return true;
    }
    return runtime->post(std::move(task));
  };
}

void PageGlue::page_request(const std::string& label, ipc::PageRequest request,
                            std::function<void(ipc::PageAnswer)> answer) {
  const bool has_window = !label.empty() && core_.windows().knows_window(label);
  const std::size_t bytes = request.body.size();
  // The reading touches only what it was given; the handling, on the loop, everything else.
  intake_->take(label, bytes, [this, label, has_window, request = std::move(request), answer = std::move(answer)]() mutable {
    auto read = std::make_shared<std::variant<ipc::PageAnswer, ipc::Call>>(
        ipc::read_call_request(std::move(request), has_window));
    return CallIntake::Handle([this, label, read, answer] {
      if (auto* now = std::get_if<ipc::PageAnswer>(read.get())) {
        answer(std::move(*now));
        return;
      }
      AppHandle app = core_.handle();
      bridge_.handle(std::get<ipc::Call>(std::move(*read)), label, core_.context().authority, app,
                     ipc::primary_responder(to_loop(), answer));
    });
  });
}

void PageGlue::page_message(const std::string& label, const std::string& page_url, std::string message) {
  const std::size_t bytes = message.size();
  intake_->take(label, bytes, [this, label, page_url, message = std::move(message)]() mutable {
    auto read = std::make_shared<Result<ipc::Call>>(ipc::read_fallback_message(message, page_url));
    return CallIntake::Handle([this, label, read] {
      if (!read->ok()) {
        (void)core_.runtime().eval_script(label, ipc::console_error_script(read->error().message));
        return;
      }
      ipc::Call call = std::move(*read).value();
      std::weak_ptr<Runtime> weak = core_.runtime_ptr();
      auto evaluate = [weak, label](std::string script) {
        // The window may be gone by the time a late answer comes; the answer then has nowhere to go.
        if (auto runtime = weak.lock()) (void)runtime->eval_script(label, script);
      };
      // Weak, as the loop's hand: a service may keep the responder past the application's end.
      std::weak_ptr<AppCore> weak_core = core_.weak_from_this();
      ipc::ToLoop off_loop = [weak_core](std::function<void()> task) {
        auto core = weak_core.lock();
        return core != nullptr && core->read_off_loop(std::move(task));
      };
      Responder respond =
          ipc::fallback_responder(to_loop(), std::move(off_loop), std::move(evaluate), call.callback, call.error);
      AppHandle app = core_.handle();
      bridge_.handle(std::move(call), label, core_.context().authority, app, std::move(respond));
    });
  });
}

void PageGlue::channel_fetch(const std::string& label, const std::vector<std::pair<std::string, std::string>>& headers,
                             const Responder& respond) {
  channels_->fetch(label, headers, respond);
}

std::shared_ptr<ResourceTable> PageGlue::resources(const std::string& label) const {
  std::lock_guard lock(resources_mutex_);
  auto found = resources_.find(label);
  return found == resources_.end() ? nullptr : found->second;
}

std::optional<Error> PageGlue::emit(const std::string& event, const nlohmann::json& payload) {
  // The name is checked here, on the caller's thread, so that a caller on any thread learns of it.
  if (auto illegal = ipc::check_event_name(event)) return illegal;
  std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto events = events_;
  return core_.on_loop([events, event, text] { return events->emit(event, std::nullopt, text); });
}

std::optional<Error> PageGlue::emit_app_event(const std::string& event, const nlohmann::json& payload) {
  if (auto illegal = ipc::check_event_name(event)) return illegal;
  app_listeners_->send(event, payload);
  return std::nullopt;
}

std::shared_ptr<void> PageGlue::release() {
  auto resources = std::make_shared<std::map<std::string, std::shared_ptr<ResourceTable>>>();
  std::lock_guard lock(resources_mutex_);
  resources->swap(resources_);
  return resources;
}

}  // namespace uvanto::detail
