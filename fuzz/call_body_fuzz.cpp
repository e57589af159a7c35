// A page's call as the host reads it: the body of a call request with the JSON content type, and the
// same text posted as a fallback message; whatever is read is written out again as an answer would.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "ipc/answer.hpp"
#include "ipc/call_request.hpp"
#include "emit_request.hpp"

namespace {

void answer_with(const uvanto::InvokeBody& payload) {
  if (const auto* json = std::get_if<nlohmann::json>(&payload)) (void)uvanto::ipc::json_text(*json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  uvanto::ipc::PageRequest request = emit_request(data, size);
  auto read = uvanto::ipc::read_call_request(std::move(request), true);
  if (auto* call = std::get_if<uvanto::ipc::Call>(&read)) answer_with(call->payload);

  auto message = uvanto::ipc::read_fallback_message(std::string(reinterpret_cast<const char*>(data), size),
                                                    "tavolix://localhost/index.html");
  if (message) answer_with(message->payload);
  return 0;
}
