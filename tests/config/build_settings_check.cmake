# Runs the build-settings check on a table of settings: the bad ones must stop
# the configuration with an error that names the setting and the fault, the
# good ones must pass with the settings the build would use.
# Usage: cmake -DCHECK=.../CheckBuildSettings.cmake -P build_settings_check.cmake

set(failures 0)

# One case: the settings as "NAME=VALUE" items (an absent setting is left
# unset, "NAME=" sets it empty), then "--" and the texts the output must hold.
function(check_case name)
  cmake_parse_arguments(PARSE_ARGV 1 case "" "" "SET;EXPECT;PASS")
  set(args)
  foreach(item IN LISTS case_SET)
    list(APPEND args "-D${item}")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 60)
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  set(fault "")
  if(case_PASS AND NOT rc EQUAL 0)
    set(fault "was refused")
  elseif(NOT case_PASS AND rc EQUAL 0)
    set(fault "was accepted")
  elseif(NOT case_PASS AND NOT flat MATCHES "CMake Error")
    set(fault "did not stop with an error")
  endif()
  foreach(text IN LISTS case_EXPECT case_PASS)
    string(FIND "${flat}" "${text}" at)
    if(at EQUAL -1 AND NOT fault)
      set(fault "does not say \"${text}\"")
    endif()
  endforeach()
  if(fault)
    message(SEND_ERROR "${name}: ${case_SET} ${fault}; the check said:\n${out}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

set(good HALVO_WEB_HOST=www.halvo.test HALVO_DOMAIN=halvo.test)

# Refused, with the words that tell the user which setting and why.
check_case("empty domain" SET HALVO_WEB_HOST=www.halvo.test HALVO_DOMAIN=
           EXPECT "HALVO_DOMAIN '' is not a valid host name: it is empty")
check_case("unset domain" SET HALVO_WEB_HOST=www.halvo.test
           EXPECT "HALVO_DOMAIN '' is not a valid host name")
check_case("one-label domain" SET HALVO_WEB_HOST=www.com HALVO_DOMAIN=com
           EXPECT "HALVO_DOMAIN 'com' has a single label")
check_case("empty web host" SET HALVO_WEB_HOST= HALVO_DOMAIN=halvo.test
           EXPECT "HALVO_WEB_HOST '' is not a valid host name: it is empty")
check_case("web host outside the domain" SET HALVO_WEB_HOST=www.example.org HALVO_DOMAIN=halvo.test
           EXPECT "HALVO_WEB_HOST 'www.example.org' is not under HALVO_DOMAIN 'halvo.test'")
check_case("web host that only ends in the domain's letters" SET HALVO_WEB_HOST=evilhalvo.test HALVO_DOMAIN=halvo.test
           EXPECT "HALVO_WEB_HOST 'evilhalvo.test' is not under HALVO_DOMAIN")
check_case("a dot of the domain is no wildcard" SET HALVO_WEB_HOST=www.halvoxtest HALVO_DOMAIN=halvo.test
           EXPECT "HALVO_WEB_HOST 'www.halvoxtest' is not under HALVO_DOMAIN")
check_case("the domain under the web host" SET HALVO_WEB_HOST=halvo.test HALVO_DOMAIN=www.halvo.test
           EXPECT "HALVO_WEB_HOST 'halvo.test' is not under HALVO_DOMAIN 'www.halvo.test'")
check_case("second host outside the domain"
           SET HALVO_WEB_HOST=www.example.org HALVO_DOMAIN=example.org HALVO_SECOND_HOST=play.halvo.test
           EXPECT "HALVO_SECOND_HOST 'play.halvo.test' is not under HALVO_DOMAIN 'example.org'")
check_case("second host with a path" SET ${good} HALVO_SECOND_HOST=play.halvo.test/x
           EXPECT "HALVO_SECOND_HOST 'play.halvo.test/x' is not a valid host name: only the letters")
check_case("web host with a port" SET HALVO_WEB_HOST=www.halvo.test:8443 HALVO_DOMAIN=halvo.test
           EXPECT "HALVO_WEB_HOST 'www.halvo.test:8443' is not a valid host name")
check_case("web host with a scheme" SET HALVO_WEB_HOST=https://www.halvo.test HALVO_DOMAIN=halvo.test
           EXPECT "HALVO_WEB_HOST 'https://www.halvo.test' is not a valid host name")
check_case("wildcard domain" SET HALVO_WEB_HOST=www.halvo.test "HALVO_DOMAIN=*.halvo.test"
           EXPECT "HALVO_DOMAIN '*.halvo.test' is not a valid host name")
check_case("quote in the domain" SET HALVO_WEB_HOST=www.halvo.test "HALVO_DOMAIN=halvo.test\""
           EXPECT "is not a valid host name: only the letters")
check_case("space in the web host" SET "HALVO_WEB_HOST=www halvo.test" HALVO_DOMAIN=halvo.test
           EXPECT "is not a valid host name: only the letters")
check_case("capitals" SET HALVO_WEB_HOST=WWW.halvo.test HALVO_DOMAIN=halvo.test
           EXPECT "HALVO_WEB_HOST 'WWW.halvo.test' is not a valid host name: write it in lower case")
check_case("non-ASCII domain" SET HALVO_WEB_HOST=www.hälvo.test HALVO_DOMAIN=hälvo.test
           EXPECT "HALVO_DOMAIN 'hälvo.test' is not a valid host name" "xn-- form")
check_case("leading dot" SET HALVO_WEB_HOST=www.halvo.test HALVO_DOMAIN=.halvo.test
           EXPECT "HALVO_DOMAIN '.halvo.test' is not a valid host name: it has an empty label")
check_case("trailing dot" SET HALVO_WEB_HOST=www.halvo.test. HALVO_DOMAIN=halvo.test
           EXPECT "HALVO_WEB_HOST 'www.halvo.test.' is not a valid host name: it has an empty label")
check_case("two dots" SET HALVO_WEB_HOST=www..halvo.test HALVO_DOMAIN=halvo.test
           EXPECT "it has an empty label")
check_case("label ending in a hyphen" SET HALVO_WEB_HOST=www-.halvo.test HALVO_DOMAIN=halvo.test
           EXPECT "its label 'www-' begins or ends with a hyphen")
check_case("label of 64 characters"
           SET HALVO_WEB_HOST=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.halvo.test HALVO_DOMAIN=halvo.test
           EXPECT "is longer than 63 characters")
check_case("IPv4 address" SET HALVO_WEB_HOST=10.0.0.1 HALVO_DOMAIN=0.1
           EXPECT "HALVO_DOMAIN '0.1' is not a valid host name: its last label '1' is a number")
check_case("hexadecimal last label" SET HALVO_WEB_HOST=www.halvo.0x1f HALVO_DOMAIN=halvo.0x1f
           EXPECT "its last label '0x1f' is a number")

# Accepted, and the second host follows the domain unless it is set.
check_case("the defaults" SET ${good} PASS "HALVO_SECOND_HOST=play.halvo.test")
check_case("another domain, second host not set" SET HALVO_WEB_HOST=www.example.org HALVO_DOMAIN=example.org
           PASS "HALVO_WEB_HOST=www.example.org" "HALVO_SECOND_HOST=play.example.org" "HALVO_DOMAIN=example.org")
check_case("second host left empty" SET HALVO_WEB_HOST=www.example.org HALVO_DOMAIN=example.org HALVO_SECOND_HOST=
           PASS "HALVO_SECOND_HOST=play.example.org")
check_case("second host set" SET HALVO_WEB_HOST=app.example.org HALVO_DOMAIN=example.org HALVO_SECOND_HOST=games.example.org
           PASS "HALVO_SECOND_HOST=games.example.org")
check_case("hosts equal to the domain, deeper hosts, digits and hyphens"
           SET HALVO_WEB_HOST=xn--hlvo-loa.co.uk HALVO_DOMAIN=xn--hlvo-loa.co.uk HALVO_SECOND_HOST=a-1.b.xn--hlvo-loa.co.uk
           PASS "HALVO_SECOND_HOST=a-1.b.xn--hlvo-loa.co.uk")
check_case("a label of 63 characters"
           SET HALVO_WEB_HOST=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.halvo.test HALVO_DOMAIN=halvo.test
           PASS "HALVO_DOMAIN=halvo.test")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) of the build-settings check failed")
endif()
