include(${CMAKE_CURRENT_LIST_DIR}/CheckBuildSettings.cmake)
halvo_check_build_settings()

# The build settings reach the code as one generated header.
set(HALVO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
               ${HALVO_GENERATED_DIR}/halvo/build_settings.hpp @ONLY)
add_library(halvo_build_settings INTERFACE)
target_include_directories(halvo_build_settings INTERFACE ${HALVO_GENERATED_DIR})
