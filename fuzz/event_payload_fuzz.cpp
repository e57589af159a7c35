// A page's event: `emit` with the input as its payload, read from the call's body as the host reads
// it, handed through the event service to a page that listens.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "ipc/call_request.hpp"
#include "ipc/events.hpp"
#include "emit_request.hpp"
#include "uvanto/app.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = "{\"event\":\"tick\",\"payload\":" +
                           std::string(reinterpret_cast<const char*>(data), size) + "}";
  uvanto::ipc::PageRequest request =
      emit_request(reinterpret_cast<const unsigned char*>(body.data()), body.size());
  auto read = uvanto::ipc::read_call_request(std::move(request), true);
  auto* call = std::get_if<uvanto::ipc::Call>(&read);
  if (call == nullptr) return 0;

  std::size_t delivered = 0;
  auto events = std::make_shared<uvanto::ipc::Events>(
      [&](const std::string&, const std::string& script) { delivered += script.size(); });
  events->listen("main", "tick", std::nullopt, 7);
  auto service = uvanto::ipc::make_event_service(events);
  // The event service does not reach the application.
  uvanto::AppHandle app(nullptr);
  uvanto::Invocation invocation{"emit", std::move(call->payload), "main", "main",
                                uvanto::Responder([](uvanto::InvokeResponse) {})};
  service->invoke(app, invocation);
  (void)delivered;
  return 0;
}
