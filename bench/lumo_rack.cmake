korvane_bench(lumo_rack_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/lumo_rack_bench.cpp
  LIBS korvane_fx korvane_catalogue korvane_signals)
