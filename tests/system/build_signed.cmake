# Builds the program with the test publisher keyring, in a build tree of its
# own, with no more parallel jobs than the outer build was given: the
# CMAKE_BUILD_PARALLEL_LEVEL of the environment, else the -j of the make
# that runs this, else one job per core.
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DBUILD_TYPE=... -DKEYRING=... -DCORES=N -P build_signed.cmake
set(jobs "$ENV{CMAKE_BUILD_PARALLEL_LEVEL}")
if(jobs STREQUAL "" AND "$ENV{MAKEFLAGS}" MATCHES "(^| )-j *([0-9]+)")
  set(jobs "${CMAKE_MATCH_2}")
endif()
if(NOT jobs MATCHES "^[1-9][0-9]*$")
  set(jobs "${CORES}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR}
          -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DHALVO_PUBLISHER_KEYRING=${KEYRING}
          -DHALVO_BUILD_TESTS=OFF -DHALVO_BUILD_BENCH=OFF
  COMMAND_ERROR_IS_FATAL ANY)
# The outer make's job server is not ours to share: the nested build runs
# with a count of its own.
set(ENV{MAKEFLAGS} "")
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target halvo-tarnwick --parallel ${jobs}
  COMMAND_ERROR_IS_FATAL ANY)
