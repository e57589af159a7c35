#include "context_startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tavolix_generated/context.hpp"
#include "uvanto/fatal.hpp"
#include "uvanto/must.hpp"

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

// Anything but a refused constructor escaping here (a failed allocation) ends the process at once.
void* thread_body(void* arg) noexcept {
  auto* data = static_cast<ThreadData*>(arg);
  pthread_setname_np(pthread_self(), std::string(kContextThreadName).c_str());
  data->result = context_thread_main(data->recipe, data->pages);
  return nullptr;
}

}  // namespace

std::optional<uvanto::AppContext> context_thread_main(const ContextRecipe& recipe, const uvanto::EmbeddedPages& pages) {
  try {
    return recipe.build(pages);
  } catch (const uvanto::ConstructionFailure& failure) {
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) name[0] = '\0';
    write_stderr("thread '" + std::string(name) + "' panicked at " + std::string(kContextFailureLocation) + ":\n" +
                 failure.what() + "\n");
    return std::nullopt;
  }
}

uvanto::AppContext create_app_context(const ContextRecipe& recipe, ThreadStarter start) {
  ThreadData data{recipe, recipe.fill_pages(), std::nullopt};

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, kContextThreadStackSize);
  pthread_t thread{};
  if (rc == 0) rc = start(&thread, &attributes, &thread_body, &data);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    uvanto::fatal("thread 'main' panicked at " + std::string(kContextFailureLocation) + ":\n" +
                  "unable to create thread with 8MiB stack: " + std::strerror(rc));
  }
  pthread_join(thread, nullptr);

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
