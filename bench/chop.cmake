korvane_bench(korvane_chop_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/chop_bench.cpp
  LIBS korvane_chop korvane_drums)
