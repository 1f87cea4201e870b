korvane_bench(space_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/space_bench.cpp
  LIBS korvane_device korvane_space korvane_signals)
