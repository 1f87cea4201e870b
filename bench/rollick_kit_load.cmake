korvane_bench(korvane_rollick_kit_load_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/rollick_kit_load_bench.cpp
  LIBS korvane_rollick)
