korvane_bench(korvane_keel_player_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/keel_player_bench.cpp
  LIBS korvane_sampled_player)
