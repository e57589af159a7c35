# One running client per user, and the system's request to end.
if(COMMAND tavolix_e2e_test)
  tavolix_e2e_test(test_single_instance second_launch_shows_hidden_window)
  tavolix_e2e_test(test_single_instance second_launch_restores_minimized_window)
  tavolix_e2e_test(test_single_instance end_signals_run_the_exit_tail TIMEOUT 300)
  tavolix_e2e_test(test_single_instance killed_instance_leaves_no_obstacle)
  # Quitting while a page's work hangs, a launch during an exit, and one client per display.
  foreach(name sigterm_during_stalled_check tray_quit_during_stalled_check launch_during_exit_becomes_the_instance
               second_display_runs_its_own_instance)
    tavolix_e2e_test(test_exit ${name})
    set_property(TEST e2e.test_exit.${name} APPEND PROPERTY ENVIRONMENT
                 "TAVOLIX_E2E_TRAY_WATCHER=$<TARGET_FILE:tray_fake_watcher>")
  endforeach()
endif()
