# Desktop notifications: the fake notification server that the end-to-end tests (and the D-Bus unit
# test) talk to.
add_executable(notification_fake_server ${CMAKE_CURRENT_LIST_DIR}/notification_fake_server.cpp)
target_compile_options(notification_fake_server PRIVATE ${TAVOLIX_WARNINGS})
target_link_libraries(notification_fake_server PRIVATE PkgConfig::GIO nlohmann_json::nlohmann_json)
set_target_properties(notification_fake_server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/e2e)

if(COMMAND tavolix_e2e_test)
  foreach(name page_notifications markup_server_shows_text_as_written no_server_still_answers dunst_screenshot)
    tavolix_e2e_test(test_notifications ${name} SITES notification_site.json)
  endforeach()
endif()
