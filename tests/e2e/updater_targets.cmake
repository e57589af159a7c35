# Self-update driven by pages, with the fixture as update server. Most tests run the real program; the
# ones that need other endpoints run updater_app, the same program with the endpoints of its command
# line.
add_executable(updater_app ${CMAKE_CURRENT_LIST_DIR}/updater_app.cpp)
target_compile_options(updater_app PRIVATE ${TAVOLIX_WARNINGS})
target_link_libraries(updater_app PRIVATE tavolix_unit_deps uvanto_gtk)
set_target_properties(updater_app PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/e2e)

foreach(name check_offers_newer_version check_no_content_is_null check_second_endpoint_after_500
             insecure_endpoint_ends_the_setup download_events_in_order package_signed_by_another_key
             windows_package_is_refused)
  tavolix_e2e_test(test_updater ${name})
  set_property(TEST e2e.test_updater.${name} APPEND PROPERTY ENVIRONMENT
               "TAVOLIX_E2E_UPDATER_APP=$<TARGET_FILE:updater_app>")
endforeach()
