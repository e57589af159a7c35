# The program under a Wayland compositor (weston's headless backend), with GDK's Wayland backend and
# no X display: its windows, the page bridge, the D-Bus and socket services, and window placement.
if(COMMAND tavolix_e2e_test)
  tavolix_e2e_test(test_wayland windows_and_bridge WAYLAND SITES wayland_site.json)
  tavolix_e2e_test(test_wayland placement_without_positions WAYLAND TIMEOUT 240 SITES wayland_placement_site.json)
endif()
