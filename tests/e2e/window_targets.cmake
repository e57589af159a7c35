# The page services of windows on the real backend.
if(COMMAND tavolix_e2e_test)
  foreach(name operations drag_regions)
    tavolix_e2e_test(test_window_service ${name} SITES window_site.json)
  endforeach()
endif()
