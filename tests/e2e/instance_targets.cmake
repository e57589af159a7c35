# One running client per user, and the system's request to end.
if(COMMAND tavolix_e2e_test)
  tavolix_e2e_test(test_single_instance second_launch_shows_hidden_window)
  tavolix_e2e_test(test_single_instance second_launch_restores_minimized_window)
  tavolix_e2e_test(test_single_instance end_signals_run_the_exit_tail TIMEOUT 300)
  tavolix_e2e_test(test_single_instance killed_instance_leaves_no_obstacle)
endif()
