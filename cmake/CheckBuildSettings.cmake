# The platform's hosts and domain become the program's start address and the
# origins that may call every command, so a mistyped setting would build a
# program that cannot start or that trusts hosts outside the platform. Checked
# at configure time; included by BuildSettings.cmake, or run on its own:
#   cmake -DHALVO_WEB_HOST=... -DHALVO_SECOND_HOST=... -DHALVO_DOMAIN=... -P CheckBuildSettings.cmake
# which prints the settings as the build would use them.

# Sets `out` to why `host` is not a host name the program can use, or to ""
# when it is one: lower-case ASCII labels of letters, digits and hyphens, as
# DNS writes them (an international name in its xn-- form).
function(halvo_host_fault host out)
  string(LENGTH "${host}" length)
  if(length EQUAL 0)
    set(fault "it is empty")
  elseif(length GREATER 253)
    set(fault "it is longer than 253 characters")
  elseif(host MATCHES "[A-Z]")
    set(fault "write it in lower case")
  elseif(NOT host MATCHES "^[a-z0-9.-]+$")
    set(fault "only the letters a-z, digits, hyphens and dots may appear (an international name in its xn-- form)")
  elseif(host MATCHES "^\\.|\\.\\.|\\.$")
    set(fault "it has an empty label (a dot at an end or two dots in a row)")
  else()
    set(fault "")
    string(REPLACE "." ";" labels "${host}")
    foreach(label IN LISTS labels)
      string(LENGTH "${label}" label_length)
      if(label_length GREATER 63)
        set(fault "its label '${label}' is longer than 63 characters")
      elseif(label MATCHES "^-|-$")
        set(fault "its label '${label}' begins or ends with a hyphen")
      endif()
      if(fault)
        break()
      endif()
    endforeach()
    # A URL parser reads a host whose last label is a number as an IPv4
    # address, and an address is not a name under a domain.
    list(GET labels -1 last)
    if(NOT fault AND last MATCHES "^([0-9]+|0[xX][0-9a-fA-F]*)$")
      set(fault "its last label '${last}' is a number, which makes it an IP address")
    endif()
  endif()
  set(${out} "${fault}" PARENT_SCOPE)
endfunction()

# Fills in the second host when it is left empty (the service "play" of the
# domain) and stops the configuration with an error naming the first setting
# that is unusable.
macro(halvo_check_build_settings)
  if("${HALVO_SECOND_HOST}" STREQUAL "")
    set(HALVO_SECOND_HOST "play.${HALVO_DOMAIN}")
  endif()
  foreach(setting HALVO_DOMAIN HALVO_WEB_HOST HALVO_SECOND_HOST)
    halvo_host_fault("${${setting}}" halvo_fault)
    if(halvo_fault)
      message(FATAL_ERROR "${setting} '${${setting}}' is not a valid host name: ${halvo_fault}.")
    endif()
  endforeach()
  if(NOT HALVO_DOMAIN MATCHES "\\.")
    message(FATAL_ERROR
      "HALVO_DOMAIN '${HALVO_DOMAIN}' has a single label: the platform's domain needs at least two "
      "(such as example.org), since every host under it may call every command of the program.")
  endif()
  # Compared as text, not as a pattern: the domain's dots are not wildcards.
  string(LENGTH ".${HALVO_DOMAIN}" halvo_suffix_length)
  foreach(setting_and_example HALVO_WEB_HOST:www HALVO_SECOND_HOST:play)
    string(REPLACE ":" ";" setting_and_example "${setting_and_example}")
    list(GET setting_and_example 0 setting)
    list(GET setting_and_example 1 halvo_example)
    string(LENGTH "${${setting}}" halvo_length)
    math(EXPR halvo_start "${halvo_length} - ${halvo_suffix_length}")
    set(halvo_suffix "")
    if(halvo_start GREATER_EQUAL 0)
      string(SUBSTRING "${${setting}}" ${halvo_start} -1 halvo_suffix)
    endif()
    if(NOT ("${${setting}}" STREQUAL "${HALVO_DOMAIN}" OR halvo_suffix STREQUAL ".${HALVO_DOMAIN}"))
      message(FATAL_ERROR
        "${setting} '${${setting}}' is not under HALVO_DOMAIN '${HALVO_DOMAIN}': it must be the domain "
        "itself or a host below it, such as ${halvo_example}.${HALVO_DOMAIN}.")
    endif()
  endforeach()
  unset(halvo_fault)
  unset(halvo_suffix_length)
  unset(halvo_length)
  unset(halvo_start)
  unset(halvo_suffix)
  unset(halvo_example)
endmacro()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  halvo_check_build_settings()
  message("HALVO_WEB_HOST=${HALVO_WEB_HOST}")
  message("HALVO_SECOND_HOST=${HALVO_SECOND_HOST}")
  message("HALVO_DOMAIN=${HALVO_DOMAIN}")
endif()
