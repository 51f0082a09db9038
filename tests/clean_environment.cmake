# VETRA_CLEAN_ENVIRONMENT: an ENVIRONMENT_MODIFICATION value that unsets, for
# a CTest test that starts a vetra program with no Python driver (whose
# tests/testlib.py does the same), every variable the framework reads: the
# names its sources give to getenv, and those of its own and Bazel's
# prefixes that they spell out. A developer's exported settings then reach
# no such test. CMake before 3.22 ignores the property.
file(GLOB vetra_framework_sources ${PROJECT_SOURCE_DIR}/vetra/*.cpp ${PROJECT_SOURCE_DIR}/vetra/*.h)
set(vetra_read_names NO_COLOR TERM XML_OUTPUT_FILE)
foreach(source ${vetra_framework_sources})
  file(STRINGS ${source} lines REGEX "\"(VETRA|TEST|TESTBRIDGE|GTEST)_[A-Z0-9_]+\"|getenv\\(\"[A-Za-z0-9_]+\"\\)")
  foreach(line ${lines})
    string(REGEX MATCHALL "\"(VETRA|TEST|TESTBRIDGE|GTEST)_[A-Z0-9_]+\"|getenv\\(\"[A-Za-z0-9_]+\"\\)" found "${line}")
    foreach(match ${found})
      string(REGEX REPLACE "^(getenv\\()?\"([A-Za-z0-9_]+)\"\\)?$" "\\2" name "${match}")
      list(APPEND vetra_read_names ${name})
    endforeach()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES vetra_read_names)
list(SORT vetra_read_names)
set(VETRA_CLEAN_ENVIRONMENT "")
foreach(name ${vetra_read_names})
  list(APPEND VETRA_CLEAN_ENVIRONMENT "${name}=unset:")
endforeach()
