# Writes the bytes of INPUT as a C++ array (uvanto::gtk::kWebExtensionModule) to OUTPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT} "// Made by embed.cmake from the web process extension module.\n#include <cstddef>\n\n"
                     "namespace uvanto::gtk {\n\nextern const unsigned char kWebExtensionModule[] = {${bytes}};\n"
                     "extern const std::size_t kWebExtensionModuleSize = ${size};\n\n}  // namespace uvanto::gtk\n")
