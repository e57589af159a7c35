#include "run.hpp"

#include "context_startup.hpp"

namespace app_lib {

void run() {
  uvanto::AppContext context = create_app_context();
  (void)context;
}

}  // namespace app_lib
