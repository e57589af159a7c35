#include "backend/gtk/request_body.hpp"

#include <algorithm>
#include <csetjmp>
#include <csignal>

namespace uvanto::gtk {

namespace {

// The engine hands a scheme handler the body as the web process sent it: bytes, file ranges, and
// references to Blobs, whose bytes only the network process holds. Asked for the body as a stream,
// it first resolves the Blob references through WebCore's blob registry, which it reaches through
// WebCore's platform strategies, and the UI process has none: the engine reads a member of a null
// pointer (at address 0x28) and the process dies of SIGSEGV. Nothing in the API tells beforehand
// whether a body holds a Blob, and a page can send one where no script of ours can step in (from a
// worker, or by submitting a form with a file), so the call itself is guarded: while it runs on this
// thread, a fault at an address in the null page ends it, and the body counts as unreadable. The
// fault comes before the engine has taken a lock or changed anything but the resolved copy it was
// building, which is lost (the body's parts before its first Blob). Any other fault goes on to the
// handler that was there before, as if this one had never been installed.
constexpr std::uintptr_t kNullPage = 4096;

thread_local sigjmp_buf* t_escape = nullptr;
struct sigaction g_previous {};

void on_fault(int, siginfo_t* info, void*) {
  auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (t_escape != nullptr && address < kNullPage) siglongjmp(*t_escape, 1);
  // Not the fault waited for: put the previous handler back; the faulting instruction runs again
  // and meets it.
  sigaction(SIGSEGV, &g_previous, nullptr);
}

// The engine's body stream (nullptr when there is no body), or `unreadable` set.
GInputStream* body_stream(WebKitURISchemeRequest* request, bool& unreadable) {
  struct sigaction ours {};
  ours.sa_sigaction = &on_fault;
  ours.sa_flags = SA_SIGINFO;
  sigemptyset(&ours.sa_mask);
  sigaction(SIGSEGV, &ours, &g_previous);
  sigjmp_buf escape;
  GInputStream* volatile stream = nullptr;
  if (sigsetjmp(escape, 1) == 0) {
    t_escape = &escape;
    stream = webkit_uri_scheme_request_get_http_body(request);
  } else {
    unreadable = true;
  }
  t_escape = nullptr;
  sigaction(SIGSEGV, &g_previous, nullptr);
  return stream;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_request_body(WebKitURISchemeRequest* request, std::size_t limit) {
  bool unreadable = false;
  GInputStream* stream = body_stream(request, unreadable);
  if (unreadable) return std::nullopt;
  std::vector<std::uint8_t> body;
  if (stream == nullptr) return body;
  constexpr std::size_t kChunk = 256 * 1024;
  bool whole = true;
  // One byte past the limit tells the caller that the body is heavier, without reading the rest.
  const std::size_t most = limit + 1;
  while (body.size() < most) {
    std::size_t had = body.size();
    std::size_t want = std::min(kChunk, most - had);
    body.resize(had + want);
    gsize got = 0;
    GError* error = nullptr;
    // A file part of the body that is gone (or unreadable) makes the whole body unreadable.
    if (!g_input_stream_read_all(stream, body.data() + had, want, &got, nullptr, &error)) {
      g_error_free(error);
      whole = false;
      break;
    }
    body.resize(had + got);
    if (got < want) break;
  }
  g_object_unref(stream);
  if (!whole) return std::nullopt;
  return body;
}

}  // namespace uvanto::gtk
