# Read by CTest: one test per name the program listed, with the arguments of
# the last configure. Inputs: program and listing (from the build), and the
# arguments file's program_args, test_prefix, test_properties, test_timeout,
# runner and emulator.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" names "${listing}")
foreach(name IN LISTS names)
  if(name STREQUAL "")
    continue()
  endif()
  set(test "${test_prefix}${name}")
  set(limit "")
  if(NOT test_timeout STREQUAL "")
    set(limit --timeout "${test_timeout}")
  endif()
  set(through "")
  if(NOT emulator STREQUAL "")
    string(REPLACE ";" " " words "${emulator}")
    set(through --emulator "${words}")
  endif()
  add_test("${test}" sh "${runner}" ${through} ${limit} "${program}" "${name}" ${program_args})
  set(properties SKIP_RETURN_CODE 77)
  if(NOT test_timeout STREQUAL "")
    # CTest's own limit comes later, so that vetra's ends the child first.
    math(EXPR backstop "${test_timeout} + 5")
    list(APPEND properties TIMEOUT ${backstop})
  endif()
  set_tests_properties("${test}" PROPERTIES ${properties} ${test_properties})
endforeach()
