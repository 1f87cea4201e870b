korvane_bench(korvane_controls_bench
  SOURCES ${PROJECT_SOURCE_DIR}/bench/controls_bench.cpp
  LIBS korvane_controls korvane_panel_values)
