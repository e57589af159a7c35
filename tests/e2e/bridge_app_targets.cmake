# The page bridge through the real engine: the program itself, and a small program on the platform
# with the program's grant, windows of the test's choosing and an echoing service.
add_executable(bridge_app ${CMAKE_CURRENT_LIST_DIR}/bridge_app.cpp)
target_compile_options(bridge_app PRIVATE ${TAVOLIX_WARNINGS})
target_link_libraries(bridge_app PRIVATE uvanto_gtk tavolix_context)
set_target_properties(bridge_app PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/e2e)

tavolix_e2e_test(test_bridge admission_and_refusals SITES bridge_site.json)
foreach(name transports_answer_alike window_outside_the_grant)
  tavolix_e2e_test(test_bridge ${name} NO_APP SITES bridge_site.json)
  set_property(TEST e2e.test_bridge.${name} APPEND PROPERTY ENVIRONMENT "TAVOLIX_E2E_BRIDGE_APP=$<TARGET_FILE:bridge_app>")
endforeach()

# The engine's web process extension folder: a module planted in it is never loaded.
add_library(planted_module MODULE ${CMAKE_CURRENT_LIST_DIR}/planted_module.c)
target_compile_options(planted_module PRIVATE -fno-sanitize=all)
target_link_options(planted_module PRIVATE -fno-sanitize=all)
set_target_properties(planted_module PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/e2e)
tavolix_e2e_test(test_web_extension planted_module_never_loaded SITES bridge_site.json)
set_property(TEST e2e.test_web_extension.planted_module_never_loaded APPEND PROPERTY ENVIRONMENT
             "TAVOLIX_E2E_PLANTED_MODULE=$<TARGET_FILE:planted_module>")
