/*
 * Carries events between pages: a page's request enters the service, is checked and becomes a call
 * on the shared listener table, and an emit leaves it as one script per window with a matching
 * listener. The table maps a window label to its listeners in registration order, and a window
 * whose last listener is removed loses its entry. The service checks the event name before it
 * picks the operation, and emit checks it again because it can also be called directly. The table
 * takes no lock, so its calls must stay on one thread.
 */
#include "ipc/events.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "ipc/arguments.hpp"
#include "ipc/scripts.hpp"

namespace uvanto::ipc {

namespace {

// The number categories add characters that lack the Alphabetic property, so "é", "7" and "²" pass
// while a space or "." does not.
bool letter_or_digit(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// An empty optional on either side matches everything: target "main" reaches the filters "main"
// and null, but not "settings".
bool reaches(const EventTarget& target, const EventTarget& filter) {
  return !target || !filter || *target == *filter;
}

// Written once for every page it reaches. The page's payload was read with the reader's nesting bound,
// so writing it recurses a bounded number of levels.
std::string payload_text(const nlohmann::json& args) {
  // A missing payload reaches the page as null. The replace handler matters because dump would
  // otherwise throw on ill-formed UTF-8.
  auto found = args.find("payload");
  if (found == args.end()) return "null";
  return found->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// null (or no member): every target; otherwise a window label.
Result<EventTarget> target_argument(const Invocation& call, const nlohmann::json& args) {
  auto found = args.find("target");
  if (found == args.end() || found->is_null()) return EventTarget{};
  if (found->is_string()) return EventTarget{found->get<std::string>()};
  return Error{"invalid argument `target` of `" + call.operation + "`: expected a window label or null"};
}

class EventService final : public Service {
 public:
  explicit EventService(std::shared_ptr<Events> events) : events_(std::move(events)) {}

  std::string name() const override { return "event"; }

  // False, with no answer given, leaves an unknown operation to the caller. For the four known
  // ones the call is answered once and the result is true, even when the arguments are bad.
  bool invoke(AppHandle& /*app*/, Invocation& call) override {
    const std::string& op = call.operation;
    if (op != "listen" && op != "unlisten" && op != "emit" && op != "emit_to") return false;
    auto args = argument_object(call);
    if (!args.ok()) {
      call.respond.error(args.error().message);
      return true;
    }
    auto answer = run(call, *args.value());
    if (answer.ok()) {
      call.respond.ok(std::move(answer).value());
    } else {
      call.respond.error(answer.error().message);
    }
    return true;
  }

 private:
  Result<nlohmann::json> run(const Invocation& call, const nlohmann::json& args) {
    auto event = string_argument(call, args, "event");
    if (!event.ok()) return event.error();
    if (auto illegal = check_event_name(event.value())) return *illegal;

    if (call.operation == "listen") {
      auto target = target_argument(call, args);
      if (!target.ok()) return target.error();
      auto handler = u32_argument(call, args, "handler");
      if (!handler.ok()) return handler.error();
      // A value in `full` is the refusal. On success the page gets its own handler number back,
      // which is what it later passes as `eventId`.
      auto full = events_->listen(call.window_label, event.value(), target.value(), handler.value());
      if (full) return *full;
      return nlohmann::json(handler.value());
    }
    if (call.operation == "unlisten") {
      auto id = u32_argument(call, args, "eventId");
      if (!id.ok()) return id.error();
      events_->unlisten(call.window_label, event.value(), id.value());
      return nlohmann::json(nullptr);
    }
    // Stays empty for a plain emit, which therefore reaches every filter; a `target` member sent
    // along with emit is not read.
    EventTarget target;
    if (call.operation == "emit_to") {
      auto given = target_argument(call, args);
      if (!given.ok()) return given.error();
      target = given.value();
    }
    if (auto error = events_->emit(event.value(), target, payload_text(args))) return *error;
    return nlohmann::json(nullptr);
  }

  std::shared_ptr<Events> events_;
};

}  // namespace

std::optional<Error> check_event_name(std::string_view name) {
  // U8_NEXT works with 32-bit signed indexes, so a longer name is refused before its size is cast.
  // An empty or oversized name skips the loop with length 0.
  bool legal = !name.empty() && name.size() <= static_cast<std::size_t>(INT32_MAX);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = legal ? static_cast<std::int32_t>(name.size()) : 0;
  // U8_NEXT moves `i` past the whole character, hence no increment here. The first bad character
  // ends the loop: "tab:close" passes, "a b" stops at the space.
  for (std::int32_t i = 0; legal && i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);  // c < 0: ill-formed UTF-8
    legal = c >= 0 && (c == '-' || c == '/' || c == ':' || c == '_' || letter_or_digit(c));
  }
  if (legal) return std::nullopt;
  // The name as a JSON string: quoted, control characters escaped, ill-formed UTF-8 replaced.
  std::string quoted = nlohmann::json(std::string(name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return Error{"illegal event name " + quoted +
               ": only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed"};
}

std::string too_many_listeners_text() {
  return "too many event listeners in this window (at most " + std::to_string(kMaxListenersPerWindow) + ")";
}

std::optional<Error> Events::listen(const std::string& window, std::string event, EventTarget filter,
                                    std::uint32_t handler) {
  // This may create the window's entry, but never leaves it empty: a refusal needs a full list,
  // which a new entry is not.
  auto& listeners = pages_[window];
  if (listeners.size() >= kMaxListenersPerWindow) return Error{too_many_listeners_text()};
  listeners.push_back(Listener{std::move(event), std::move(filter), handler});
  return std::nullopt;
}

void Events::unlisten(const std::string& window, const std::string& event, std::uint32_t id) {
  auto page = pages_.find(window);
  if (page == pages_.end()) return;
  // Id and event must both match, so an id given with another event's name removes nothing, while
  // duplicate registrations go together.
  std::erase_if(page->second, [&](const Listener& listener) { return listener.id == id && listener.event == event; });
  if (page->second.empty()) pages_.erase(page);
}

void Events::forget_page(const std::string& window) { pages_.erase(window); }

std::vector<std::uint32_t> Events::reached(const std::string& window, const std::string& event,
                                           const EventTarget& target) const {
  std::vector<std::uint32_t> ids;
  auto page = pages_.find(window);
  if (page == pages_.end()) return ids;
  for (const auto& listener : page->second) {
    // A handler registered twice for the event is listed twice.
    if (listener.event == event && reaches(target, listener.filter)) ids.push_back(listener.id);
  }
  return ids;
}

std::optional<Error> Events::emit(const std::string& event, const EventTarget& target,
                                  const std::string& payload_json) {
  if (auto illegal = check_event_name(event)) return illegal;
  // Collected first, so that whatever evaluating sets off cannot change the table under this loop.
  std::vector<std::pair<std::string, std::string>> deliveries;
  for (const auto& [window, listeners] : pages_) {
    auto ids = reached(window, event, target);
    if (!ids.empty()) deliveries.emplace_back(window, event_dispatch_script(event, payload_json, ids));
  }
  // The scripts and their ids are fixed by now: a listener added while these run misses this
  // event.
  for (const auto& [window, script] : deliveries) evaluate_(window, script);
  return std::nullopt;
}

std::string event_dispatch_script(const std::string& event, const std::string& payload_json,
                                  const std::vector<std::uint32_t>& ids) {
  // The name is escaped here, but the payload is pasted in as it stands and so must already be
  // JSON. Event "a" with payload 1 and ids 3 and 7 ends in
  // dispatchEvent({"event":"a","payload":1},[3,7]);
  std::string script = "window.__UVANTO_HOST__.dispatchEvent({\"event\":" + js_literal(event) +
                       ",\"payload\":" + payload_json + "},[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) script.push_back(',');
    script.append(std::to_string(ids[i]));
  }
  script.append("]);");
  return script;
}

std::unique_ptr<Service> make_event_service(std::shared_ptr<Events> events) {
  return std::make_unique<EventService>(std::move(events));
}

}  // namespace uvanto::ipc
