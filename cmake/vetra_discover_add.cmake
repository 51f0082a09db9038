# Read by CTest before a program's names file (which vetra_discover.cmake
# wrote after the build): what that file calls to make one CTest test per
# name it lists. Inputs from the arguments file of the last configure:
# target, program_args, per_test, listing_key, test_prefix, test_properties,
# test_timeout and emulator. CTest reads its files under the oldest
# policies; these functions take the ones of the version vetra needs.
cmake_policy(VERSION 3.17)

# Before the first test: the listing must have been made with the
# arguments of the last configure, and the command starts with the
# emulator of a cross build.
macro(vetra_listing_begins)
  if(NOT listed_key STREQUAL listing_key)
    message(FATAL_ERROR "vetra_discover_tests: ${target} was listed with other EXTRA_ARGS or PER_TEST than the "
                        "last configure gave; build ${target} again")
  endif()
  set(vetra_command ${emulator} "${program}")
  get_filename_component(vetra_program_base "${program}" NAME)
endmacro()

# PATH with PROGRAM.TEST, made safe for a file name, before its extension
# EXT; a folder (or a path ending in /) first gets PROGRAM.EXT, as vetra
# itself would write there.
function(vetra_report_path out path ext safe)
  if(path MATCHES "/$")
    set(path "${path}${vetra_program_base}${ext}")
  elseif(IS_DIRECTORY "${path}")
    set(path "${path}/${vetra_program_base}${ext}")
  endif()
  get_filename_component(dir "${path}" DIRECTORY)
  get_filename_component(base "${path}" NAME)
  if(dir STREQUAL "")
    set(dir ".")
  endif()
  if(base MATCHES "^(.*)(\\.[^.]*)$")
    set(stem "${CMAKE_MATCH_1}")
    set(suffix "${CMAKE_MATCH_2}")
  else()
    set(stem "${base}")
    set(suffix "")
  endif()
  set(${out} "${dir}/${stem}.${safe}${suffix}" PARENT_SCOPE)
endfunction()

# The CTest name of the test NAME with the echo ECHO in vetra_test_name, and
# vetra_new true unless this program gave that name already (the same
# configuration twice). Another program's test of that name stops CTest.
function(vetra_test name echo)
  set(test "${test_prefix}${name}${echo}")
  get_property(owner GLOBAL PROPERTY "VETRA_CTEST_NAME:${test}")
  if("x${owner}" STREQUAL "x")
    set_property(GLOBAL PROPERTY "VETRA_CTEST_NAME:${test}" "${target}")
    set(vetra_new TRUE PARENT_SCOPE)
  elseif(owner STREQUAL target)
    set(vetra_new FALSE PARENT_SCOPE)
  else()
    message(FATAL_ERROR "vetra_discover_tests: the programs ${owner} and ${target} both give the CTest test "
                        "'${test}'; set TEST_PREFIX in vetra_discover_tests of one of them")
  endif()
  set(vetra_test_name "${test}" PARENT_SCOPE)
  set(safe "${vetra_program_base}.${name}${echo}")
  string(REGEX REPLACE "[^A-Za-z0-9._-]" "_" safe "${safe}")
  set(vetra_safe "${safe}" PARENT_SCOPE)
endfunction()

# The test's properties: the skip status, the limits, and its environment.
# Its reports come first, so that the user's properties may take them away
# (an ENVIRONMENT_MODIFICATION that unsets them); what selects the test and
# judges it comes last, so that nothing the user gives undoes it.
macro(vetra_test_properties)
  set(vetra_early "")
  if(NOT "$ENV{VETRA_JUNIT}" STREQUAL "")
    vetra_report_path(vetra_path "$ENV{VETRA_JUNIT}" .xml "${vetra_safe}")
    list(APPEND vetra_early "VETRA_JUNIT=${vetra_path}")
  endif()
  if("$ENV{VETRA_TAP}" STREQUAL "-")
    # The console's table stays where CTest reads the test's output.
    list(APPEND vetra_early "VETRA_TAP=")
  elseif(NOT "$ENV{VETRA_TAP}" STREQUAL "")
    vetra_report_path(vetra_path "$ENV{VETRA_TAP}" .tap "${vetra_safe}")
    list(APPEND vetra_early "VETRA_TAP=${vetra_path}")
  endif()
  set(vetra_late VETRA_EXACT_NAMES=1 VETRA_NO_TESTS=error VETRA_SKIPPED_STATUS=77 VETRA_EXIT_WITH_RESULT=1)
  set(vetra_properties SKIP_RETURN_CODE 77)
  if(NOT test_timeout STREQUAL "")
    list(APPEND vetra_late "VETRA_TIMEOUT=${test_timeout}")
    # CTest's own limit comes later, so that vetra's ends the child first.
    math(EXPR vetra_backstop "${test_timeout} + 5")
    list(APPEND vetra_properties TIMEOUT ${vetra_backstop})
  endif()
  set_tests_properties("${vetra_test_name}" PROPERTIES ${vetra_properties})
  set(vetra_environment ${vetra_early})
  set(vetra_key "")
  foreach(vetra_item IN LISTS test_properties)
    if(vetra_key STREQUAL "")
      set(vetra_key "${vetra_item}")
      continue()
    endif()
    if(vetra_key STREQUAL "ENVIRONMENT")
      list(APPEND vetra_environment "${vetra_item}")
    elseif(vetra_key STREQUAL "ENVIRONMENT_MODIFICATION")
      set(vetra_modification "${vetra_item}")
      foreach(vetra_setting IN LISTS vetra_late)
        string(REPLACE "=" "=set:" vetra_setting "${vetra_setting}")
        list(APPEND vetra_modification "${vetra_setting}")
      endforeach()
      set_tests_properties("${vetra_test_name}" PROPERTIES ENVIRONMENT_MODIFICATION "${vetra_modification}")
    else()
      set_tests_properties("${vetra_test_name}" PROPERTIES "${vetra_key}" "${vetra_item}")
    endif()
    set(vetra_key "")
  endforeach()
  list(APPEND vetra_environment ${vetra_late})
  set_tests_properties("${vetra_test_name}" PROPERTIES ENVIRONMENT "${vetra_environment}")
endmacro()
