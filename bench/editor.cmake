# The editor of the real Tolva.clap in an X window; needs DISPLAY.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KORVANE_BENCH_X11 REQUIRED IMPORTED_TARGET x11 xdamage)
korvane_bench(editor_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/editor_idle.cpp
  LIBS korvane_host PkgConfig::KORVANE_BENCH_X11)
target_compile_definitions(editor_bench PRIVATE KORVANE_TOLVA_CLAP="$<TARGET_FILE:Tolva>")
add_dependencies(editor_bench Tolva)
