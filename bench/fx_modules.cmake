korvane_bench(fx_modules_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/fx_modules_bench.cpp
  LIBS korvane_fx korvane_device korvane_signals)
