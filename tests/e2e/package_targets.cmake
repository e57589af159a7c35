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

  # tavolix_package_test(<name> <site file> [more arguments of tavolix_e2e_test]): a test of the installed
  # package, one at a time, with the package built first.
  function(tavolix_package_test name site)
    tavolix_e2e_test(test_package ${name} NO_APP ${ARGN} SITES ${site})
    set_property(TEST e2e.test_package.${name} APPEND PROPERTY ENVIRONMENT
                 "TAVOLIX_E2E_DEB=${e2e_deb}" "TAVOLIX_E2E_NOTIFY_SERVER=$<TARGET_FILE:notification_fake_server>")
    set_tests_properties(e2e.test_package.${name} PROPERTIES FIXTURES_REQUIRED tavolix_deb
                         RESOURCE_LOCK tavolix_deb_installation)
  endfunction()

  tavolix_package_test(installed_program package_site.json TIMEOUT 900)
  # The installed program under weston's headless backend: its windows and their pages' bridge.
  tavolix_package_test(installed_program_wayland wayland_site.json WAYLAND TIMEOUT 900)
  # Self-update: the installed package takes newer, older and foreign packages through its helper.
  tavolix_package_test(update_hand_over package_site.json TIMEOUT 1500)
  # The same road as a user without rights, under the real pkexec and polkitd.
  tavolix_package_test(update_through_pkexec package_site.json TIMEOUT 1500)
  # A fleet's signed apt repository, served by the fixture at the update host.
  tavolix_package_test(fleet_repository package_site.json TIMEOUT 1500)
endif()
