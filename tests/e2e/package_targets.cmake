# The Debian package, made once per run from this build's program and installed for real by its
# test, which removes it again. The package build is a test of its own that the install test needs.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE e2e_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
if(TARGET tavolix-desktop AND e2e_deb_arch)
  set(e2e_deb ${PROJECT_BINARY_DIR}/tavolix-desktop_${PROJECT_VERSION}_${e2e_deb_arch}.deb)
  add_test(NAME e2e.package.build COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/package.sh ${PROJECT_BINARY_DIR}
           WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
  set_tests_properties(e2e.package.build PROPERTIES LABELS e2e TIMEOUT 900 FIXTURES_SETUP tavolix_deb)

  # The built package as it is, before anything installs it: its binaries stripped and hardened, lintian
  # and the validators content, and two more packagings of the same build byte for byte the same.
  add_test(NAME e2e.package.binaries COMMAND ${TAVOLIX_E2E_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/check_package.py
           binaries ${e2e_deb} ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  add_test(NAME e2e.package.lintian COMMAND ${TAVOLIX_E2E_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/check_package.py
           lintian ${e2e_deb})
  add_test(NAME e2e.package.reproducible COMMAND ${TAVOLIX_E2E_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/check_package.py
           reproducible ${e2e_deb} ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  set_tests_properties(e2e.package.binaries e2e.package.lintian e2e.package.reproducible PROPERTIES
                       LABELS e2e TIMEOUT 600 FIXTURES_REQUIRED tavolix_deb)

  tavolix_e2e_test(test_package installed_program NO_APP TIMEOUT 900 SITES package_site.json)
  set_property(TEST e2e.test_package.installed_program APPEND PROPERTY ENVIRONMENT
               "TAVOLIX_E2E_DEB=${e2e_deb}" "TAVOLIX_E2E_NOTIFY_SERVER=$<TARGET_FILE:notification_fake_server>")
  set_tests_properties(e2e.test_package.installed_program PROPERTIES FIXTURES_REQUIRED tavolix_deb
                       RESOURCE_LOCK tavolix_deb_installation)

  # The installed program under weston's headless backend: its windows and their pages' bridge.
  tavolix_e2e_test(test_package installed_program_wayland NO_APP WAYLAND TIMEOUT 900 SITES wayland_site.json)
  set_property(TEST e2e.test_package.installed_program_wayland APPEND PROPERTY ENVIRONMENT
               "TAVOLIX_E2E_DEB=${e2e_deb}" "TAVOLIX_E2E_NOTIFY_SERVER=$<TARGET_FILE:notification_fake_server>")
  set_tests_properties(e2e.test_package.installed_program_wayland PROPERTIES FIXTURES_REQUIRED tavolix_deb
                       RESOURCE_LOCK tavolix_deb_installation)

  # Self-update: the installed package takes newer, older and foreign packages through its helper.
  tavolix_e2e_test(test_package update_hand_over NO_APP TIMEOUT 1500 SITES package_site.json)
  set_property(TEST e2e.test_package.update_hand_over APPEND PROPERTY ENVIRONMENT "TAVOLIX_E2E_DEB=${e2e_deb}")
  set_tests_properties(e2e.test_package.update_hand_over PROPERTIES FIXTURES_REQUIRED tavolix_deb
                       RESOURCE_LOCK tavolix_deb_installation)

  # The same road as a user without rights, under the real pkexec and polkitd.
  tavolix_e2e_test(test_package update_through_pkexec NO_APP TIMEOUT 1500 SITES package_site.json)
  set_property(TEST e2e.test_package.update_through_pkexec APPEND PROPERTY ENVIRONMENT "TAVOLIX_E2E_DEB=${e2e_deb}")
  set_tests_properties(e2e.test_package.update_through_pkexec PROPERTIES FIXTURES_REQUIRED tavolix_deb
                       RESOURCE_LOCK tavolix_deb_installation)

  # A fleet's signed apt repository, served by the fixture at the update host.
  tavolix_e2e_test(test_package fleet_repository NO_APP TIMEOUT 1500 SITES package_site.json)
  set_property(TEST e2e.test_package.fleet_repository APPEND PROPERTY ENVIRONMENT "TAVOLIX_E2E_DEB=${e2e_deb}")
  set_tests_properties(e2e.test_package.fleet_repository PROPERTIES FIXTURES_REQUIRED tavolix_deb
                       RESOURCE_LOCK tavolix_deb_installation)
endif()
