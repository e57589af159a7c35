# The tray: the XEmbed icon docked in trayer, and the StatusNotifierItem with a fake watcher standing
# for the desktop's notification area; a probe program shows every event the backend reports.
add_executable(tray_fake_watcher ${CMAKE_CURRENT_LIST_DIR}/tray_fake_watcher.cpp)
target_compile_options(tray_fake_watcher PRIVATE ${TAVOLIX_WARNINGS})
target_link_libraries(tray_fake_watcher PRIVATE PkgConfig::GIO)
add_executable(tray_probe ${CMAKE_CURRENT_LIST_DIR}/tray_probe.cpp)
target_compile_options(tray_probe PRIVATE ${TAVOLIX_WARNINGS})
target_link_libraries(tray_probe PRIVATE uvanto_gtk)
set_target_properties(tray_fake_watcher tray_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/e2e)

foreach(name xembed_clicks xembed_menu_and_quit notifier_item notifier_item_menu_and_quit probe_xembed_events
             probe_notifier_events late_trayer late_watcher watcher_beside_trayer)
  tavolix_e2e_test(test_tray ${name})
  set_property(TEST e2e.test_tray.${name} APPEND PROPERTY ENVIRONMENT
               "TAVOLIX_E2E_TRAY_WATCHER=$<TARGET_FILE:tray_fake_watcher>" "TAVOLIX_E2E_TRAY_PROBE=$<TARGET_FILE:tray_probe>")
endforeach()
