// Page calls on their way in. A call is read (its JSON parsed) and then handled, and calls are
// handled in the order they came, whichever window sent them. A heavy call is read on a thread of its
// own, so that a page cannot hold the loop for as long as a large text takes to parse; the calls that
// come after it wait their turn, and the loop meanwhile goes on drawing and answering the system.
// Threads: every method on the loop thread; only the reading of a heavy call runs elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace uvanto::detail {

class CallIntake : public std::enable_shared_from_this<CallIntake> {
 public:
  // What handles a call once it is read; runs on the loop thread.
  using Handle = std::function<void()>;
  // Reads a call and gives what handles it. May run on another thread: it must touch nothing that the
  // loop owns.
  using Read = std::function<Handle()>;
  // Hands a task to another thread, or to the loop; false when that can no longer take it.
  using Hand = std::function<bool(std::function<void()>)>;

  // Calls whose text passes this many bytes are read off the loop: parsing a quarter of a megabyte
  // takes a few milliseconds, which the loop can spare.
  static constexpr std::size_t kReadOnLoopBytes = 256 * 1024;

  CallIntake(Hand off_loop, Hand to_loop);

  // A call of the current document of window `label`, `bytes` long.
  void take(const std::string& label, std::size_t bytes, Read read);
  // Window `label`'s document is gone (a new one, or the window closed): its calls still being read
  // are dropped unhandled; their answers would reach a page that never asked.
  void forget(const std::string& label);

 private:
  struct Waiting {
    std::uint64_t number = 0;
    std::string label;
    bool forgotten = false;
    std::optional<Handle> handle;  // set once read
  };

  void arrived(std::uint64_t number, Handle handle);
  void handle_ready();

  Hand off_loop_;
  Hand to_loop_;
  std::deque<Waiting> waiting_;
  std::uint64_t next_ = 0;
  bool handling_ = false;
};

}  // namespace uvanto::detail
