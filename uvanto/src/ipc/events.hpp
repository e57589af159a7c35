// Page events: the listeners that pages registered, per window, and the delivery of an event as one
// evaluated script per page that listens for it. Everything here runs on the event-loop thread
// (the page calls that register listeners arrive there, and deliveries are evaluated there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uvanto/result.hpp"
#include "uvanto/service.hpp"

namespace uvanto::ipc {

// Every character a letter or a digit in Unicode's sense (the Alphabetic property, or a number of
// any general category), or one of "-", "/", ":" and "_"; at least one character, well-formed UTF-8.
// The error carries the name.
std::optional<Error> check_event_name(std::string_view name);

// A window label, or every target. An event sent to target T reaches a listener whose filter is F
// when T is every target (a plain emit), when F is every target, or when both name the same label.
// The page-side library's listeners filter on their own window unless told otherwise, so emit_to
// reaches the pages of the window it names, and besides them only listeners that asked for every
// target (a null filter), wherever they are.
using EventTarget = std::optional<std::string>;

// Listeners one window's pages may hold at once: a real page registers a handful, and a page that
// registers in a loop must not grow the host without end.
inline constexpr std::size_t kMaxListenersPerWindow = 10000;

// "too many event listeners in this window (at most <kMaxListenersPerWindow>)"
std::string too_many_listeners_text();

class Events {
 public:
  // Runs a script in the current page of a window (loop thread).
  using Evaluate = std::function<void(const std::string& window, const std::string& script)>;
  explicit Events(Evaluate evaluate) : evaluate_(std::move(evaluate)) {}

  // A listener's id is the id of the page's callback that receives the events: unique among the
  // page's callbacks, and the page finds the callback without a table of its own. An error, and
  // nothing added, when the window holds kMaxListenersPerWindow listeners already.
  std::optional<Error> listen(const std::string& window, std::string event, EventTarget filter,
                              std::uint32_t handler);
  // Removes the window's listeners `id` for `event`; an id that is not there is no error (the page
  // may ask twice).
  void unlisten(const std::string& window, const std::string& event, std::uint32_t id);
  // The window's page is gone (a new document, or the window itself): its listeners with it.
  void forget_page(const std::string& window);

  // Checks the name, then hands every page that has listeners the event reaches one call of the
  // page's event-dispatch function with {event, payload} and those listeners' ids. `payload_json`
  // is JSON text.
  std::optional<Error> emit(const std::string& event, const EventTarget& target, const std::string& payload_json);

  // The ids of `window`'s listeners that an event `event` sent to `target` reaches, in the order
  // they were registered.
  std::vector<std::uint32_t> reached(const std::string& window, const std::string& event,
                                     const EventTarget& target) const;

 private:
  struct Listener {
    std::string event;
    EventTarget filter;
    std::uint32_t id;
  };
  Evaluate evaluate_;
  std::map<std::string, std::vector<Listener>> pages_;
};

// The script that hands one page an event: the dispatch function with {event, payload} and ids.
std::string event_dispatch_script(const std::string& event, const std::string& payload_json,
                                  const std::vector<std::uint32_t>& ids);

// The service "event": listen {event, target, handler} -> the listener id; unlisten {event, eventId};
// emit {event, payload}; emit_to {target, event, payload}.
std::unique_ptr<Service> make_event_service(std::shared_ptr<Events> events);

}  // namespace uvanto::ipc
