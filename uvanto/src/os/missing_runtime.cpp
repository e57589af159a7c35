/*
 * Builds the shared dialog text around a runtime name and a link; both go in unescaped, so the
 * caller supplies finished markup.
 */
#include "os/missing_runtime.hpp"

namespace uvanto::os {

std::string missing_runtime_content(std::string_view runtime, std::string_view link) {
  std::string text = "Could not find the ";
  text += runtime;
  text += ".\n\nMake sure it is installed or download it from ";
  text += link;
  text += "\n\nYou may have it installed on another user account, but it is not available for this one.\n";
  return text;
}

}  // namespace uvanto::os
