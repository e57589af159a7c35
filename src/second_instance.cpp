// A later launch of the program brings the running one's main window forward instead of opening
// another; what it was launched with does not matter.
#include "app_lib.hpp"

namespace app_lib {

void on_second_instance(uvanto::AppHandle& app, std::vector<std::string> /*args*/, std::string /*directory*/) {
  show_main_window(app);
}

}  // namespace app_lib
