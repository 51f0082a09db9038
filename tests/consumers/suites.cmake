# The two test programs of a consumer, registered with CTest by discovery.
# CONSUMER_LABEL changes a discovery argument without a rebuild.
enable_testing()
if(NOT DEFINED CONSUMER_LABEL)
  set(CONSUMER_LABEL vetra)
endif()
foreach(lang c cpp)
  add_executable(${lang}_suite ${CMAKE_CURRENT_LIST_DIR}/suite.${lang})
  target_link_libraries(${lang}_suite PRIVATE vetra::vetra)
  target_compile_options(${lang}_suite PRIVATE -Wall -Wextra -Wpedantic -Werror)
  vetra_discover_tests(${lang}_suite TEST_PREFIX ${lang}. EXTRA_ARGS --seed 1 PROPERTIES LABELS ${CONSUMER_LABEL} TIMEOUT 60)
endforeach()
# The C program again with a test that hangs, under a limit of one second.
add_executable(c_hang ${CMAKE_CURRENT_LIST_DIR}/suite.c)
target_link_libraries(c_hang PRIVATE vetra::vetra)
target_compile_definitions(c_hang PRIVATE CONSUMER_HANG)
vetra_discover_tests(c_hang TEST_PREFIX hang. EXTRA_ARGS --seed 1 TIMEOUT 1)
# Registered tests and data-driven cases, discovered as table tests are.
add_executable(registered ${CMAKE_CURRENT_LIST_DIR}/registered.c)
target_link_libraries(registered PRIVATE vetra::vetra)
# CONSUMER_REGISTERED_ARGS: more EXTRA_ARGS, which the listing follows.
vetra_discover_tests(registered TEST_PREFIX reg. EXTRA_ARGS --seed 1 ${CONSUMER_REGISTERED_ARGS})
# The C program again, as one CTest test per test (PER_TEST).
add_executable(c_per_test ${CMAKE_CURRENT_LIST_DIR}/suite.c)
target_link_libraries(c_per_test PRIVATE vetra::vetra)
vetra_discover_tests(c_per_test TEST_PREFIX per. EXTRA_ARGS --seed 1 PER_TEST)
# CONSUMER_CLASH: a second program whose tests give the C program's CTest
# names, which CTest must refuse.
if(CONSUMER_CLASH)
  add_executable(c_clash ${CMAKE_CURRENT_LIST_DIR}/suite.c)
  target_link_libraries(c_clash PRIVATE vetra::vetra)
  vetra_discover_tests(c_clash TEST_PREFIX c. EXTRA_ARGS --seed 1)
endif()
# Real code whose calls of the C library are wrapped fakes in its tests.
add_executable(fakes ${CMAKE_CURRENT_LIST_DIR}/fakes.c ${CMAKE_CURRENT_LIST_DIR}/../fixtures/fakes/loader.c)
target_link_libraries(fakes PRIVATE vetra::vetra)
target_compile_options(fakes PRIVATE -Wall -Wextra -Wpedantic -Werror)
vetra_fake_wrap(fakes FUNCTIONS malloc fopen fread)
vetra_discover_tests(fakes TEST_PREFIX fakes. EXTRA_ARGS --seed 1)
