# Run after a vetra program is built: writes the program's path and the
# names it lists to names_file, from which CTest makes the tests
# (vetra_discover_add.cmake). Inputs: program, names_file, and emulator (a
# list, empty for a native build). Every test is registered: a VETRA_FILTER
# exported where the build runs would narrow the listing, and its tests
# would stay unregistered after it is gone.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=VETRA_FILTER ${emulator} "${program}" --list
                OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "vetra_discover_tests: ${program} --list failed (${status}): ${errors}")
endif()
file(WRITE "${names_file}" "set(program [=====[${program}]=====])\nset(listing [=====[${listing}]=====])\n")
