# Where an installed program keeps its files, and the Debian package made of them (CPack).
#
#   bin/tavolix-desktop                     the program
#   lib/<product name>/                     its private files, found beside the program's own path
#                                           (/proc/self/exe), so a relocated prefix works too:
#     icons/*.png                              the bundle's icons (the resource folder pages read)
#     install-helper                           installs a signed update package as root (pkexec)
#     update-hand-over                         runs as the user: waits for the program to end, asks
#                                              for the install, starts the program again
#   share/applications, share/metainfo,     the desktop's view of it, all named after the identifier
#   share/icons/hicolor/<size>/apps
#   share/polkit-1/actions                  the helper's polkit action
#   share/man/man1/tavolix-desktop.1.gz     the manual page
#
# The web process extension is not among them: the program carries its own and writes it out to a
# private folder of the user's, so a build tree works without any of it too.
include(GNUInstallDirs)

file(READ ${PROJECT_SOURCE_DIR}/config/app.json tavolix_app_json)
string(JSON tavolix_identifier GET "${tavolix_app_json}" identifier)
string(JSON tavolix_product GET "${tavolix_app_json}" product_name)
string(JSON tavolix_version GET "${tavolix_app_json}" version)
set(tavolix_private_dir ${CMAKE_INSTALL_LIBDIR}/${tavolix_product})
# Debian keeps packages' private folders directly under /usr/lib, whatever the multiarch libdir.
if(CMAKE_INSTALL_LIBDIR MATCHES "^lib/")
  set(tavolix_private_dir lib/${tavolix_product})
endif()
if(NOT tavolix_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "config/app.json has version ${tavolix_version}, the project ${PROJECT_VERSION}")
endif()

install(TARGETS tavolix-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The install helper of self-updates, run as root through pkexec; the polkit action names its path.
if(TARGET tavolix-install-helper)
  install(PROGRAMS $<TARGET_FILE:tavolix-install-helper> DESTINATION ${tavolix_private_dir} RENAME install-helper)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/${tavolix_identifier}.install.policy
          DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
endif()
# The update hand-over, run as the user; no polkit action names it.
if(TARGET tavolix-update-hand-over)
  install(PROGRAMS $<TARGET_FILE:tavolix-update-hand-over> DESTINATION ${tavolix_private_dir} RENAME update-hand-over)
endif()

# The bundle's icons: PNG files named <size>.png or <size>@2x.png go to the resource folder and to the
# hicolor theme as the identifier's application icon.
string(JSON icon_count LENGTH "${tavolix_app_json}" bundle icons)
math(EXPR icon_last "${icon_count} - 1")
foreach(i RANGE ${icon_last})
  string(JSON icon GET "${tavolix_app_json}" bundle icons ${i})
  if(NOT icon MATCHES "([0-9]+x[0-9]+)(@2x)?\\.png$")
    continue()
  endif()
  set(theme_size ${CMAKE_MATCH_1})
  if(CMAKE_MATCH_2)
    set(theme_size ${theme_size}@2)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/config/${icon} DESTINATION ${tavolix_private_dir}/icons)
  install(FILES ${PROJECT_SOURCE_DIR}/config/${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${theme_size}/apps
          RENAME ${tavolix_identifier}.png)
endforeach()

# Everything the package ships, and nothing else: what scripts/run.sh and scripts/package.sh build.
add_custom_target(tavolix_shipped)
add_dependencies(tavolix_shipped tavolix-desktop tavolix_changelog)
foreach(target uvanto_web_extension tavolix-install-helper tavolix-update-hand-over)
  if(TARGET ${target})
    add_dependencies(tavolix_shipped ${target})
  endif()
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/${tavolix_identifier}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${tavolix_identifier}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# ---- the Debian package ----------------------------------------------------------------------------
set(tavolix_deb_name tavolix-desktop)
set(TAVOLIX_PACKAGE_MAINTAINER "Tavolix <suporte@tavolix.pt>" CACHE STRING "Maintainer field of the Debian package")

# Debian's own files: the copyright and a compressed change log under share/doc/<package>, the manual
# page, and lintian's notes on what it reports wrongly for this package. gzip -n keeps the name and
# time of the input out of the compressed files.
set(tavolix_changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
set(tavolix_manpage_gz ${CMAKE_CURRENT_BINARY_DIR}/packaging/${tavolix_deb_name}.1.gz)
add_custom_command(OUTPUT ${tavolix_changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9nc '${PROJECT_SOURCE_DIR}/packaging/changelog' > '${tavolix_changelog_gz}'"
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_command(OUTPUT ${tavolix_manpage_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9nc '${PROJECT_SOURCE_DIR}/packaging/${tavolix_deb_name}.1' > '${tavolix_manpage_gz}'"
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${tavolix_deb_name}.1 VERBATIM)
add_custom_target(tavolix_changelog ALL DEPENDS ${tavolix_changelog_gz} ${tavolix_manpage_gz})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${tavolix_changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${tavolix_deb_name})
install(FILES ${tavolix_manpage_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${tavolix_deb_name}.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${tavolix_deb_name})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${tavolix_deb_name})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The staging script strips every binary itself, whatever its install rule (CPack's own stripping
# misses renamed files), and keeps their debug information apart.
set(CPACK_STRIP_FILES OFF)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Tavolix restaurant web application")
# The extended description; the synopsis is the summary above.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Shows the kitchen, bar, point-of-sale, staff and table-monitor screens of the\n"
       "Tavolix web application in native windows, with a tray icon, desktop\n"
       "notifications, a keep-awake request for kitchen screens and signed\n"
       "self-updates.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVOLIX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tavolix.pt/")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened on demand (dlopen), so dpkg-shlibdeps cannot see them: the updater's HTTP, archive and
# signature libraries, by the names the program opens; pkexec for the install helper's privileges;
# the CA store, without which no HTTPS connection (the web application, the update server) is trusted
# on a system installed without recommended packages.
set(tavolix_dlopen_depends)
foreach(soname ${UVANTO_CURL_SONAME} ${UVANTO_LIBZIP_SONAME} ${UVANTO_SODIUM_SONAME})
  execute_process(COMMAND dpkg-query -S "*/${soname}" OUTPUT_VARIABLE owner ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "^[^:,]+" owner "${owner}")
  if(owner)
    list(APPEND tavolix_dlopen_depends ${owner})
  else()
    message(WARNING "no Debian package owns ${soname}: the package will not depend on it")
  endif()
endforeach()
list(REMOVE_DUPLICATES tavolix_dlopen_depends)
list(APPEND tavolix_dlopen_depends pkexec ca-certificates)
list(JOIN tavolix_dlopen_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The staged files before they are packed: the installed program asks the update server for Debian
# packages (the marker in its copy says so), every binary is stripped with its debug information kept
# in the build folder, and times are the source's.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/TavolixPackageStage.cmake)
set(CPACK_TAVOLIX_MARK_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/mark_installer_kind.sh)
set(CPACK_TAVOLIX_DEBUG_DIR ${PROJECT_BINARY_DIR}/debug-symbols)
set(CPACK_TAVOLIX_STRIP ${CMAKE_STRIP})
set(CPACK_TAVOLIX_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_TAVOLIX_READELF ${CMAKE_READELF})
include(CPack)
