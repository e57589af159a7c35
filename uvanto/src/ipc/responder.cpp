#include <atomic>
#include <utility>

#include "uvanto/invoke.hpp"

namespace uvanto {

struct Responder::State {
  explicit State(std::function<void(InvokeResponse)> to) : deliver(std::move(to)) {}
  std::function<void(InvokeResponse)> deliver;
  std::atomic<bool> answered{false};
};

Responder::Responder(std::function<void(InvokeResponse)> deliver)
    : state_(std::make_shared<State>(std::move(deliver))) {}

void Responder::answer(InvokeResponse response) const {
  // Whoever flips the mark first delivers; the function is never run twice.
  if (state_->answered.exchange(true)) return;
  state_->deliver(std::move(response));
}

bool Responder::answered() const { return state_->answered.load(); }

}  // namespace uvanto
