# vetra_discover_tests(TARGET [TEST_PREFIX prefix] [EXTRA_ARGS args...] [TIMEOUT seconds]
#                      [PER_TEST] [PROPERTIES name value...])
#
# Registers one CTest test per configuration of the vetra program TARGET:
# after TARGET is built, the program lists with --list, under
# VETRA_LIST_CONFIGURATIONS=1, the configurations that a run with EXTRA_ARGS
# would make, and each becomes a test named after the test and its echo
# ("/b/length [case=one]"; a test without parameters by its name alone),
# which runs that configuration alone: its name selected exactly and every
# parameter fixed with --param. So ctest -R, -j, labels, timeouts and
# --output-junit reach one configuration. PER_TEST keeps one CTest test per
# test over all its configurations, for programs whose tables are huge; its
# names come from plain --list.
#
# Each CTest test runs the program itself, through
# CMAKE_CROSSCOMPILING_EMULATOR in a cross build, with no shell between: the
# verdict is the program's exit status, under VETRA_EXACT_NAMES=1 (no test
# whose name the name begins runs too), VETRA_NO_TESTS=error (a test renamed
# since discovery fails, saying so), VETRA_SKIPPED_STATUS=77 (a test
# whose every configuration skipped is reported as skipped) and
# VETRA_EXIT_WITH_RESULT=1 (the run ends the program with its result, so a
# main that returns 0 whatever the result is judged all the same). Reports the user asked
# for with VETRA_JUNIT or VETRA_TAP where ctest runs get the program's and
# the test's names before their extension, through the test's environment,
# so that tests run at once never write the same file. TIMEOUT is vetra's
# own limit for each configuration, so the child is killed and the log says
# why; CTest's TIMEOUT property is set five seconds later as a backstop.
#
# The build lists the configurations (again whenever EXTRA_ARGS or PER_TEST
# change, since the listing depends on them); the tests are made from them
# when CTest runs, with the prefix, limit and properties the last configure
# gave, so a change to those takes effect without a rebuild. Two programs
# whose tests would give one CTest test name stop CTest with an error that
# names both and says to set TEST_PREFIX.

function(vetra_discover_tests target)
  set(here "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  cmake_parse_arguments(PARSE_ARGV 1 arg "PER_TEST" "TEST_PREFIX;TIMEOUT" "EXTRA_ARGS;PROPERTIES")
  set(names_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_vetra_names.cmake")
  set(args_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_vetra_args.cmake")
  # What the listing depends on: a change rebuilds the listing, and CTest
  # refuses a listing made with other arguments.
  string(MD5 listing_key "${arg_PER_TEST}|${arg_EXTRA_ARGS}")
  # The arguments go through a file, so lists and quotes arrive as given.
  file(WRITE "${args_file}"
    "set(target [==[${target}]==])\n"
    "set(program_args [==[${arg_EXTRA_ARGS}]==])\n"
    "set(per_test [==[${arg_PER_TEST}]==])\n"
    "set(listing_key [==[${listing_key}]==])\n"
    "set(test_prefix [==[${arg_TEST_PREFIX}]==])\n"
    "set(test_properties [==[${arg_PROPERTIES}]==])\n"
    "set(test_timeout [==[${arg_TIMEOUT}]==])\n"
    "set(emulator [==[${CMAKE_CROSSCOMPILING_EMULATOR}]==])\n")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "program=$<TARGET_FILE:${target}>" -D "names_file=${names_file}"
            -D "args_file=${args_file}" -D "key=${listing_key}" -P "${here}/vetra_discover.cmake"
    VERBATIM)
  # Until the program is built there is nothing to list; ctest then says so.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_vetra_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS [==[${names_file}]==])\n"
    "  include([==[${args_file}]==])\n"
    "  include([==[${here}/vetra_discover_add.cmake]==])\n"
    "  include([==[${names_file}]==])\n"
    "else()\n"
    "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
