# Menus, tray icons, pictures and the restart that the web application's pages ask for.
if(COMMAND tavolix_e2e_test)
  tavolix_e2e_test(test_page_menus restart TIMEOUT 240 SITES page_menus_restart_site.json)
  tavolix_e2e_test(test_page_menus window_menu_tray_quit SITES page_menus_window_site.json)
  foreach(name page_tray_icon page_tray_item)
    tavolix_e2e_test(test_page_menus ${name} SITES page_menus_tray_site.json)
  endforeach()
  tavolix_e2e_test(test_page_menus page_tray_icons_go_with_the_page SITES page_menus_many_site.json)
  # The StatusNotifierItem form needs the fake watcher of the tray tests.
  foreach(name page_tray_item page_tray_icons_go_with_the_page)
    set_property(TEST e2e.test_page_menus.${name} APPEND PROPERTY ENVIRONMENT
                 "TAVOLIX_E2E_TRAY_WATCHER=$<TARGET_FILE:tray_fake_watcher>")
  endforeach()
endif()
