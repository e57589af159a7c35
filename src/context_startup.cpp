#include "context_startup.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>
#include <string_view>

#include "tavolix_generated/context.hpp"
#include "uvanto/fatal.hpp"

namespace app_lib {
namespace {

struct ThreadData {
  ContextRecipe recipe;
  uvanto::EmbeddedPages pages;  // the thread's own copy
  std::optional<uvanto::AppContext> result;
};

void write_stderr(const std::string& text) {
  // One write, so nothing from another thread lands inside the report.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The start-up thread's own report of a failed build, in one write and without allocating: the
// failure may be a failed allocation.
void report_failed_build(const char* what) {
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) name[0] = '\0';
  auto piece = [](std::string_view text) { return iovec{const_cast<char*>(text.data()), text.size()}; };
  const iovec pieces[] = {
      piece("thread '"), piece(name), piece("' panicked at "), piece(kContextFailureLocation), piece(":\n"),
      piece(what),       piece("\n")};
  std::fflush(stderr);
  while (::writev(STDERR_FILENO, pieces, std::size(pieces)) < 0 && errno == EINTR) {
  }
}

void* thread_body(void* arg) noexcept {
  auto* data = static_cast<ThreadData*>(arg);
  pthread_setname_np(pthread_self(), std::string(kContextThreadName).c_str());
  data->result = context_thread_main(data->recipe, data->pages);
  return nullptr;
}

}  // namespace

std::optional<uvanto::AppContext> context_thread_main(const ContextRecipe& recipe,
                                                      const uvanto::EmbeddedPages& pages) {
  // Nothing may escape: the thread's body cannot throw, and run must still get to say that the
  // build failed.
  try {
    return recipe.build(pages);
  } catch (const std::exception& failure) {
    report_failed_build(failure.what());
  } catch (...) {
    report_failed_build("unknown exception");
  }
  return std::nullopt;
}

uvanto::AppContext create_app_context(const ContextRecipe& recipe, ThreadStarter start) {
  ThreadData data{recipe, recipe.fill_pages(), std::nullopt};

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, kContextThreadStackSize);
  pthread_t thread{};
  if (rc == 0) rc = start(&thread, &attributes, &thread_body, &data);
  pthread_attr_destroy(&attributes);
  if (rc != 0) uvanto::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // After a failed join nothing says the thread is done with the result.
  rc = pthread_join(thread, nullptr);
  if (rc != 0) {
    uvanto::fatal(std::string("unable to join the thread creating the application context: ") +
                  std::strerror(rc));
  }

  if (!data.result) {
    write_stderr(std::string(kContextFailedLine) + "\n");
    // Nothing has been set up yet, so nothing needs releasing.
    std::_Exit(uvanto::kFatalExitCode);
  }
  return std::move(*data.result);
}

ContextRecipe generated_recipe() {
  return ContextRecipe{&tavolix_generated::embedded_pages, &tavolix_generated::build_app_context};
}

uvanto::AppContext create_app_context() { return create_app_context(generated_recipe()); }

}  // namespace app_lib
