# Run after a vetra program is built: lists what the program runs and writes
# names_file, the CMake code from which CTest makes the tests
# (vetra_discover_add.cmake holds what it calls). Inputs: program,
# names_file, args_file (from the configure: program_args, per_test,
# emulator) and key, which names the arguments the listing was made with.
# Every test is listed: a VETRA_FILTER exported where the build runs would
# narrow the listing, and its tests would stay unregistered after it is gone.
cmake_policy(VERSION 3.17)
include("${args_file}")

# A bracket argument that holds text exactly: its closing bracket is one the
# text does not hold, and a newline that begins the text is kept.
function(vetra_bracket out text)
  set(eq "=")
  while(1)
    string(FIND "${text}" "]${eq}]" at)
    if(at EQUAL -1)
      break()
    endif()
    string(APPEND eq "=")
  endwhile()
  set(lead "")
  if(text MATCHES "^[\r\n]")
    set(lead "\n")
  endif()
  set(${out} "[${eq}[${lead}${text}]${eq}]" PARENT_SCOPE)
endfunction()

# A field of the configurations' listing, its %XX escapes undone ('%' last,
# so that an escape never comes from another's digits).
function(vetra_decode out text)
  string(REGEX MATCHALL "%[0-9A-F][0-9A-F]" codes "${text}")
  if(codes)
    list(REMOVE_DUPLICATES codes)
    list(REMOVE_ITEM codes "%25")
    foreach(code IN LISTS codes)
      string(SUBSTRING "${code}" 1 2 hex)
      math(EXPR byte "0x${hex}")
      string(ASCII ${byte} character)
      string(REPLACE "${code}" "${character}" text "${text}")
    endforeach()
    string(REPLACE "%25" "%" text "${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(per_test)
  set(form --unset=VETRA_LIST_CONFIGURATIONS)
else()
  set(form VETRA_LIST_CONFIGURATIONS=1)
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=VETRA_FILTER ${form} ${emulator} "${program}" ${program_args}
                        --list
                OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "vetra_discover_tests: ${program} --list failed (${status}): ${errors}")
endif()

vetra_bracket(program_text "${program}")
set(code "set(program ${program_text})\nset(listed_key [==[${key}]==])\nvetra_listing_begins()\n")
if(per_test)
  # Plain names, which only a newline ends: escaped as the configurations'
  # listing escapes its fields, so that a CMake list takes each line whole.
  string(REPLACE "%" "%25" listing "${listing}")
  string(REPLACE "\\" "%5C" listing "${listing}")
  string(REPLACE ";" "%3B" listing "${listing}")
  string(REPLACE "[" "%5B" listing "${listing}")
  string(REPLACE "]" "%5D" listing "${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  # The name; for a configuration with parameters, then its echo and each
  # parameter's name and value.
  set(fields "${line}")
  if(NOT per_test)
    string(REPLACE "\t" ";" fields "${line}")
  endif()
  list(POP_FRONT fields name)
  vetra_decode(name "${name}")
  set(echo "")
  if(fields)
    list(POP_FRONT fields echo)
    vetra_decode(echo "${echo}")
  endif()
  set(params "")
  set(parameter_name TRUE)
  foreach(field IN LISTS fields)
    vetra_decode(field "${field}")
    vetra_bracket(field "${field}")
    if(parameter_name)
      string(APPEND params " --param")
    endif()
    string(APPEND params " ${field}")
    if(parameter_name)
      set(parameter_name FALSE)
    else()
      set(parameter_name TRUE)
    endif()
  endforeach()
  vetra_bracket(name_text "${name}")
  vetra_bracket(echo_text "${echo}")
  string(APPEND code "vetra_test(${name_text} ${echo_text})\n"
                     "if(vetra_new)\n"
                     "  add_test(\"\${vetra_test_name}\" \${vetra_command} \${program_args}${params} --color never ${name_text})\n"
                     "  vetra_test_properties()\n"
                     "endif()\n")
endforeach()
file(WRITE "${names_file}" "${code}")
