#include "backend/call_intake.hpp"

#include <utility>

namespace uvanto::detail {

CallIntake::CallIntake(Hand off_loop, Hand to_loop) : off_loop_(std::move(off_loop)), to_loop_(std::move(to_loop)) {}

void CallIntake::take(const std::string& label, std::size_t bytes, Read read) {
  if (bytes <= kReadOnLoopBytes) {
    // Handled at once when nothing is ahead of it, but as one of the queue's: a call that it brings in
    // meanwhile must see that a call is being handled.
    waiting_.push_back(Waiting{next_++, label, false, read()});
    handle_ready();
    return;
  }
  const std::uint64_t number = next_++;
  waiting_.push_back(Waiting{number, label, false, std::nullopt});
  std::weak_ptr<CallIntake> weak = weak_from_this();
  Hand to_loop = to_loop_;
  bool taken = off_loop_([weak, number, to_loop, read = std::move(read)] {
    Handle handle = read();
    // Ending: the loop takes nothing more, and the call is not answered.
    (void)to_loop([weak, number, handle = std::move(handle)]() mutable {
      if (auto self = weak.lock()) self->arrived(number, std::move(handle));
    });
  });
  if (!taken) {
    // The program is ending; the call is not answered, and the ones behind it must not wait for it.
    waiting_.pop_back();
    handle_ready();
  }
}

void CallIntake::forget(const std::string& label) {
  for (Waiting& waiting : waiting_) {
    if (waiting.label == label) waiting.forgotten = true;
  }
}

void CallIntake::arrived(std::uint64_t number, Handle handle) {
  for (Waiting& waiting : waiting_) {
    if (waiting.number == number) {
      waiting.handle = std::move(handle);
      break;
    }
  }
  handle_ready();
}

void CallIntake::handle_ready() {
  // A call being handled can bring in another (a service that answers by sending an event to a page
  // that calls back at once, in a backend that delivers synchronously): that one waits its turn here.
  if (handling_) return;
  handling_ = true;
  while (!waiting_.empty() && waiting_.front().handle) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    if (!next.forgotten) (*next.handle)();
  }
  handling_ = false;
}

}  // namespace uvanto::detail
