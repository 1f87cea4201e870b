korvane_bench(modulation_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/modulation_bench.cpp
  LIBS korvane_modulation korvane_device korvane_signals)
