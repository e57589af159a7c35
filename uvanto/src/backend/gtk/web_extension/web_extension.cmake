# The web process extension of the GTK backend (page_bridge.c). It is built as a module and embedded
# in uvanto_gtk, which writes it out for WebKit when it makes the engine environment: a program on
# the backend needs no file beside it.
set(uvanto_web_extension_warnings ${TAVOLIX_WARNINGS})
list(REMOVE_ITEM uvanto_web_extension_warnings -Wnon-virtual-dtor -Wold-style-cast)
add_library(uvanto_web_extension MODULE ${CMAKE_CURRENT_LIST_DIR}/page_bridge.c)
# WebKit loads it into its web processes, which carry no sanitizer runtime; it ships stripped.
target_compile_options(uvanto_web_extension PRIVATE ${uvanto_web_extension_warnings} -fno-sanitize=all)
# It calls nothing of the C library directly, so --as-needed would leave libc out of its needed
# libraries; a shared object installed on Debian must name it.
target_link_options(uvanto_web_extension PRIVATE -fno-sanitize=all -s -Wl,--push-state,--no-as-needed,-lc,--pop-state)
target_link_libraries(uvanto_web_extension PRIVATE PkgConfig::WEBKIT)

set(uvanto_web_extension_embedded ${CMAKE_CURRENT_BINARY_DIR}/web_extension_module.cpp)
add_custom_command(OUTPUT ${uvanto_web_extension_embedded}
  COMMAND ${CMAKE_COMMAND} -DINPUT=$<TARGET_FILE:uvanto_web_extension> -DOUTPUT=${uvanto_web_extension_embedded}
          -P ${CMAKE_CURRENT_LIST_DIR}/embed.cmake
  DEPENDS uvanto_web_extension ${CMAKE_CURRENT_LIST_DIR}/embed.cmake
  VERBATIM)
target_sources(uvanto_gtk PRIVATE ${uvanto_web_extension_embedded})
