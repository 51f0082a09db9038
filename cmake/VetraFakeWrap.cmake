# vetra_fake_wrap(TARGET FUNCTIONS name...)
#
# Links TARGET so that every call of each named function from its own
# objects reaches the wrapper that VETRA_FAKE_WRAP defines, __wrap_NAME,
# and the real function stays reachable as __real_NAME: one linker option
# -Wl,--wrap=NAME per function.
function(vetra_fake_wrap target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FUNCTIONS")
  if(NOT arg_FUNCTIONS OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vetra_fake_wrap: use vetra_fake_wrap(target FUNCTIONS name...)")
  endif()
  foreach(name ${arg_FUNCTIONS})
    target_link_options(${target} PRIVATE "-Wl,--wrap=${name}")
  endforeach()
endfunction()
