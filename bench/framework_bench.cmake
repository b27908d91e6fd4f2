# The framework's bridge and start-up against bare WebKitGTK:
#   xvfb-run -a -s "-screen 0 1600x1200x24" build/default/bench/framework_bench
pkg_check_modules(BENCH_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(framework_bench ${CMAKE_CURRENT_LIST_DIR}/framework_bench.cpp)
target_link_libraries(framework_bench PRIVATE
  halvo_framework PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::BENCH_BROTLIENC)
