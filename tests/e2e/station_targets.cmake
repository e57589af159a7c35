# Station windows and keep-awake: the fake ScreenSaver/logind services that the end-to-end tests (and
# the D-Bus unit test) talk to.
add_executable(station_fake_bus ${CMAKE_CURRENT_LIST_DIR}/station_fake_bus.cpp)
target_compile_options(station_fake_bus PRIVATE ${TAVOLIX_WARNINGS})
target_link_libraries(station_fake_bus PRIVATE PkgConfig::GIO)
set_target_properties(station_fake_bus PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/e2e)

if(COMMAND tavolix_e2e_test)
  tavolix_e2e_test(station_windows titles_labels_geometry SITES station_site_all.json)
  tavolix_e2e_test(station_windows keep_awake SITES station_site_awake.json)
  tavolix_e2e_test(station_windows keep_awake_refused SITES station_site_awake.json)
  tavolix_e2e_test(station_windows menu_quit SITES station_site_awake.json)
  tavolix_e2e_test(station_windows keep_awake_unanswered SITES station_site_awake.json)
  tavolix_e2e_test(station_windows keep_awake_answer_after_close SITES station_site_kitchen.json)
  tavolix_e2e_test(station_windows keep_awake_quit_while_unanswered SITES station_site_kitchen.json)
endif()
if(COMMAND tavolix_e2e_test)
  tavolix_e2e_test(station_windows odd_urls SITES station_site_odd.json)
endif()
