# Install step: writes the manager's user unit into <prefix>/lib/systemd/user, its ExecStart the
# service program in the prefix's program folder. brenva_writeunit and brenva_bindir are set
# before this script runs.
if(IS_ABSOLUTE "${brenva_bindir}")
  set(program "${brenva_bindir}/brenva-manager-service")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${brenva_bindir}/brenva-manager-service")
endif()
set(unit "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/user/brenva-manager.service")
message(STATUS "Installing: ${unit}")
get_filename_component(unit_dir "${unit}" DIRECTORY)
file(MAKE_DIRECTORY "${unit_dir}")
execute_process(COMMAND "${brenva_writeunit}" "${program}" "${unit}" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the user unit ${unit} was not written (${brenva_writeunit}: ${rc}) ${err}")
endif()
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit}")
