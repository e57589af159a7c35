# The page bridge as the GTK backend delivers it, seen through a probe with a runtime host of its own.
add_executable(bridge_probe ${CMAKE_CURRENT_LIST_DIR}/bridge_probe.cpp)
target_compile_options(bridge_probe PRIVATE ${TAVOLIX_WARNINGS})
target_include_directories(bridge_probe PRIVATE ${PROJECT_SOURCE_DIR}/uvanto/src)
target_link_libraries(bridge_probe PRIVATE uvanto_gtk PkgConfig::GIO)
set_target_properties(bridge_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/e2e)

foreach(name page_scripts_commits_and_messages calls_remote calls_local unanswered_call_and_closing_window
             unanswered_calls_let_go blob_and_file_bodies)
  tavolix_e2e_test(test_page_seam ${name} NO_APP SITES bridge_probe_site.json)
  set_property(TEST e2e.test_page_seam.${name} APPEND PROPERTY ENVIRONMENT
               "TAVOLIX_E2E_BRIDGE_PROBE=$<TARGET_FILE:bridge_probe>"
               "TAVOLIX_E2E_BRIDGE_PAGES=${CMAKE_CURRENT_LIST_DIR}/bridge_probe_pages")
endforeach()
