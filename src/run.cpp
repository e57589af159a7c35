/*
 * Prepares the builder, then the context, and hands both with the runtime to the event loop.
 */
#include "run.hpp"

#include "app_lib.hpp"
#include "context_startup.hpp"
#include "uvanto/context.hpp"
#include "uvanto/fatal.hpp"

namespace app_lib {

void run(std::shared_ptr<uvanto::Runtime> runtime) {
  uvanto::Builder builder = make_builder();
  auto context = std::make_shared<uvanto::AppContext>(create_app_context());
  uvanto::Error error = uvanto::start_event_loop(std::move(builder), std::move(context), std::move(runtime));
  // Whatever the loop returns is an error, so coming back here is fatal.
  uvanto::fatal("error while running tavolix application: " + error.message);
}

}  // namespace app_lib
