# tavolix_generate_context(<target> CONFIG_DIR <dir> DIST_DIR <dir>
#                          [APP_CONFIG <file>] [DEPLOYMENT <file>] [EXPORT_DEPLOYMENT])
#
# Runs the generator on one configuration and makes <target>, a static library with the generated
# context (namespace tavolix_generated; headers tavolix_generated/context.hpp and
# tavolix_generated/deployment.hpp). APP_CONFIG and DEPLOYMENT default to <CONFIG_DIR>/app.json and
# <CONFIG_DIR>/deployment.json. The cache variables TAVOLIX_DOMAIN_1, TAVOLIX_DOMAIN_2,
# TAVOLIX_UPDATER_ENDPOINT and TAVOLIX_UPDATER_PUBKEY, when not empty, replace the file's deployment
# settings. With EXPORT_DEPLOYMENT the settings in force are also published as the internal cache
# variables TAVOLIX_WEB_DOMAIN_1, TAVOLIX_WEB_DOMAIN_2, TAVOLIX_WEB_UPDATER_ENDPOINT and
# TAVOLIX_WEB_UPDATER_PUBKEY, for tests that need them at configure time.
function(tavolix_generate_context target)
  cmake_parse_arguments(ARG "EXPORT_DEPLOYMENT" "CONFIG_DIR;DIST_DIR;APP_CONFIG;DEPLOYMENT" "" ${ARGN})
  if(NOT ARG_CONFIG_DIR OR NOT ARG_DIST_DIR)
    message(FATAL_ERROR "tavolix_generate_context(${target}): CONFIG_DIR and DIST_DIR are required")
  endif()
  if(NOT ARG_APP_CONFIG)
    set(ARG_APP_CONFIG ${ARG_CONFIG_DIR}/app.json)
  endif()
  if(NOT ARG_DEPLOYMENT)
    set(ARG_DEPLOYMENT ${ARG_CONFIG_DIR}/deployment.json)
  endif()

  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(gen ${out}/tavolix_generated)
  set(outputs ${gen}/context.hpp ${gen}/context.cpp ${gen}/deployment.hpp)

  # Overrides go on the command line; the file records them so a changed override reruns the
  # generator with every build tool.
  set(overrides "")
  set(override_names DOMAIN_1 DOMAIN_2 UPDATER_ENDPOINT UPDATER_PUBKEY)
  set(override_flags --domain1 --domain2 --updater-endpoint --updater-pubkey)
  foreach(i RANGE 3)
    list(GET override_names ${i} name)
    list(GET override_flags ${i} flag)
    if(NOT "${TAVOLIX_${name}}" STREQUAL "")
      list(APPEND overrides ${flag} "${TAVOLIX_${name}}")
    endif()
  endforeach()
  set(recorded "<none>")
  if(EXISTS ${out}/overrides.txt)
    file(READ ${out}/overrides.txt recorded)
  endif()
  if(NOT recorded STREQUAL "overrides: ${overrides}")
    file(WRITE ${out}/overrides.txt "overrides: ${overrides}")
  endif()

  # The repository's default public key belongs to a secret key that is published with the tests;
  # a build meant for users must bring its own.
  if("${TAVOLIX_UPDATER_PUBKEY}" STREQUAL "" AND CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
    message(WARNING "${target}: updates are verified with the repository's test-only key; "
                    "set TAVOLIX_UPDATER_PUBKEY to the release key for a build meant for users")
  endif()

  file(GLOB_RECURSE config_inputs CONFIGURE_DEPENDS ${ARG_CONFIG_DIR}/*.json)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ctxgen context --config-dir ${ARG_CONFIG_DIR} --app-config ${ARG_APP_CONFIG}
            --deployment ${ARG_DEPLOYMENT} --dist-dir ${ARG_DIST_DIR} --out-dir ${out} ${overrides}
    DEPENDS ctxgen ${config_inputs} ${ARG_APP_CONFIG} ${ARG_DEPLOYMENT} ${ARG_DIST_DIR}/index.html
            ${ARG_DIST_DIR}/pos.html ${out}/overrides.txt
    COMMENT "Generating the application context ${target}"
    VERBATIM)

  add_library(${target} STATIC ${gen}/context.cpp)
  target_include_directories(${target} PUBLIC ${out})
  target_compile_options(${target} PRIVATE ${TAVOLIX_WARNINGS})
  target_link_libraries(${target} PUBLIC uvanto ctxgen_runtime)

  if(ARG_EXPORT_DEPLOYMENT)
    file(READ ${ARG_DEPLOYMENT} deployment_json)
    foreach(pair "DOMAIN_1;domain1" "DOMAIN_2;domain2" "UPDATER_ENDPOINT;updater_endpoint"
                 "UPDATER_PUBKEY;updater_pubkey")
      list(GET pair 0 name)
      list(GET pair 1 key)
      if(NOT "${TAVOLIX_${name}}" STREQUAL "")
        set(value "${TAVOLIX_${name}}")
      else()
        # A broken file is reported by the generator with its field; here it just stays empty.
        string(JSON value ERROR_VARIABLE json_error GET "${deployment_json}" ${key})
        if(json_error)
          set(value "")
        endif()
      endif()
      set(TAVOLIX_WEB_${name} "${value}" CACHE INTERNAL "deployment setting in force")
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_DEPLOYMENT})
  endif()
endfunction()
