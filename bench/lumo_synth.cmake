korvane_bench(lumo_synth_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/lumo_synth_bench.cpp
  LIBS korvane_lumo_synth korvane_catalogue)
