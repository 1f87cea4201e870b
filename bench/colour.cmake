korvane_bench(colour_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/colour_bench.cpp
  LIBS korvane_eq korvane_color korvane_device korvane_signals)
