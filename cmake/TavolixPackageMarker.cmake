# Run by CPack after it has installed the files it packages: writes the package's installer kind
# into the staged copy of the program.
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/tavolix-desktop")
list(LENGTH programs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one staged tavolix-desktop under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}, found ${count}")
endif()
execute_process(COMMAND bash ${CPACK_TAVOLIX_MARK_SCRIPT} ${programs} deb RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not mark ${programs} as a Debian package's program")
endif()
