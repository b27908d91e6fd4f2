# The page script is kept as plain JavaScript in scripts/bridge.js and built
# into the shell as text, with the platform's domain filled in. This file does
# both halves: included by the shell's CMakeLists it sets up the generation;
# run with `cmake -P` it generates.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: IN, JS_OUT, INC_OUT and DOMAIN are given with -D.
  file(READ "${IN}" script)
  string(REPLACE "@HALVO_DOMAIN@" "${DOMAIN}" script "${script}")
  if(script MATCHES "@HALVO_[A-Z_]+@")
    message(FATAL_ERROR "${IN}: a build setting is left unfilled: ${CMAKE_MATCH_0}")
  endif()
  set(delimiter "hvbridge")
  string(FIND "${script}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${IN} holds the literal's delimiter )${delimiter}\"")
  endif()
  file(WRITE "${JS_OUT}.tmp" "${script}")
  file(WRITE "${INC_OUT}.tmp" "R\"${delimiter}(${script})${delimiter}\"\n")
  file(COPY_FILE "${JS_OUT}.tmp" "${JS_OUT}" ONLY_IF_DIFFERENT)
  file(COPY_FILE "${INC_OUT}.tmp" "${INC_OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${JS_OUT}.tmp" "${INC_OUT}.tmp")
  return()
endif()

# The domain goes into a script string; only a host name's characters may.
if(NOT HALVO_DOMAIN MATCHES "^[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "HALVO_DOMAIN is not a domain name: '${HALVO_DOMAIN}'")
endif()

set(bridge_source ${PROJECT_SOURCE_DIR}/scripts/bridge.js)
set(bridge_js ${CMAKE_CURRENT_BINARY_DIR}/bridge.js)
set(bridge_inc ${CMAKE_CURRENT_BINARY_DIR}/bridge_script.inc)
add_custom_command(
  OUTPUT ${bridge_js} ${bridge_inc}
  COMMAND ${CMAKE_COMMAND} -DIN=${bridge_source} -DJS_OUT=${bridge_js} -DINC_OUT=${bridge_inc}
          -DDOMAIN=${HALVO_DOMAIN} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${bridge_source} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Building the page script into the shell"
  VERBATIM)
target_sources(halvo_shell PRIVATE ${bridge_inc})
add_custom_target(halvo_bridge_script DEPENDS ${bridge_js} ${bridge_inc})
add_dependencies(halvo_shell halvo_bridge_script)
# The filled-in script as the program carries it, for the script's own tests.
set_property(GLOBAL PROPERTY HALVO_BRIDGE_JS ${bridge_js})
