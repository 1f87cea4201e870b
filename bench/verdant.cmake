korvane_bench(verdant_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/verdant_bench.cpp
  LIBS korvane_verdant_device)
