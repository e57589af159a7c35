// Building the application context on its own start-up thread, as the process starts.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <string_view>

#include "uvanto/context.hpp"

namespace app_lib {

// The start-up thread's stack: the context is built in one deep straight pass.
inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;
// Its name (at most 15 characters, the system's limit for thread names).
inline constexpr std::string_view kContextThreadName = "create-context";
// Where a refused constructor is reported: the statement that generates the context.
inline constexpr std::string_view kContextFailureLocation = "src\\lib:268:10";
// run's one line when the thread ended in failure.
inline constexpr std::string_view kContextFailedLine =
    "the generated application context failed during its creation";

// What the start-up road builds: the page table's constants and the context built from them.
struct ContextRecipe {
  uvanto::EmbeddedPages (*fill_pages)();
  uvanto::AppContext (*build)(const uvanto::EmbeddedPages& pages);
};

// The recipe of this build's generated context.
ContextRecipe generated_recipe();

// Starts a thread; pthread_create unless a test needs the system to refuse.
using ThreadStarter = int (*)(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* arg);

// The body of the start-up thread: builds the context from its own copy of the page table. Any
// exception out of the build (a refused constructor, a failed allocation, ...) is reported on
// standard error and gives no context.
std::optional<uvanto::AppContext> context_thread_main(const ContextRecipe& recipe, const uvanto::EmbeddedPages& pages);

// run's context part: fills the page table, builds the context on the start-up thread and joins it.
// A refused thread is a fatal stop ("unable to create thread with 8MiB stack: " and the system's
// text), and so is a failed join; a failed build writes kContextFailedLine. All end the process with
// exit code 101, before anything else exists.
uvanto::AppContext create_app_context(const ContextRecipe& recipe, ThreadStarter start = &pthread_create);

// The same for this build's generated context.
uvanto::AppContext create_app_context();

}  // namespace app_lib
