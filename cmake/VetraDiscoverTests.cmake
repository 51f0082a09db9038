# vetra_discover_tests(TARGET [TEST_PREFIX prefix] [EXTRA_ARGS args...] [TIMEOUT seconds]
#                      [PROPERTIES name value...])
#
# Registers one CTest test per full test name of the vetra program TARGET.
# After TARGET is built, the program is run with --list and the names it
# prints become tests, so ctest -R, -j, labels and timeouts work per vetra
# test. Each CTest test runs the program with EXTRA_ARGS and its own name and
# judges only the result lines of exactly that test: a name selects by prefix
# on the command line, so "t" also runs "t2", whose result must not count. A
# parameterized test is one CTest test over all its configurations. A test
# whose every configuration skipped is reported as skipped. TIMEOUT is
# vetra's own limit for each configuration, so the child is killed and the
# log says why; CTest's TIMEOUT property is set a few seconds later as a
# backstop. The tests may run with ctest -j.

function(vetra_discover_tests target)
  set(here "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_PREFIX;TIMEOUT" "EXTRA_ARGS;PROPERTIES")
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_vetra_tests.cmake")
  set(args_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_vetra_args.cmake")
  # The arguments go through a file, so lists and quotes arrive as given.
  file(WRITE "${args_file}"
    "set(program_args [==[${arg_EXTRA_ARGS}]==])\n"
    "set(test_prefix [==[${arg_TEST_PREFIX}]==])\n"
    "set(test_properties [==[${arg_PROPERTIES}]==])\n"
    "set(test_timeout [==[${arg_TIMEOUT}]==])\n"
    "set(runner [==[${here}/vetra_run_test.sh]==])\n")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "program=$<TARGET_FILE:${target}>" -D "args_file=${args_file}"
            -D "ctest_file=${ctest_file}" -P "${here}/vetra_discover.cmake"
    VERBATIM)
  # Until the program is built there is nothing to list; ctest then says so.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_vetra_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS [==[${ctest_file}]==])\n"
    "  include([==[${ctest_file}]==])\n"
    "else()\n"
    "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
