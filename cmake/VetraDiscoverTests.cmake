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
# backstop. The tests may run with ctest -j. A cross build lists and runs
# the program through CMAKE_CROSSCOMPILING_EMULATOR, as add_test does.
#
# The build lists the names; the tests are made from them when CTest runs,
# with the arguments the last configure gave, so a change to the arguments
# (a label, a limit, extra arguments) takes effect without a rebuild.

function(vetra_discover_tests target)
  set(here "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_PREFIX;TIMEOUT" "EXTRA_ARGS;PROPERTIES")
  set(names_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_vetra_names.cmake")
  set(args_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_vetra_args.cmake")
  # The arguments go through a file, so lists and quotes arrive as given.
  file(WRITE "${args_file}"
    "set(program_args [==[${arg_EXTRA_ARGS}]==])\n"
    "set(test_prefix [==[${arg_TEST_PREFIX}]==])\n"
    "set(test_properties [==[${arg_PROPERTIES}]==])\n"
    "set(test_timeout [==[${arg_TIMEOUT}]==])\n"
    "set(runner [==[${here}/vetra_run_test.sh]==])\n"
    "set(emulator [==[${CMAKE_CROSSCOMPILING_EMULATOR}]==])\n")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "program=$<TARGET_FILE:${target}>" -D "names_file=${names_file}"
            -D "emulator=${CMAKE_CROSSCOMPILING_EMULATOR}" -P "${here}/vetra_discover.cmake"
    VERBATIM)
  # Until the program is built there is nothing to list; ctest then says so.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_vetra_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS [==[${names_file}]==])\n"
    "  include([==[${names_file}]==])\n"
    "  include([==[${args_file}]==])\n"
    "  include([==[${here}/vetra_discover_add.cmake]==])\n"
    "else()\n"
    "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
