korvane_bench(korvane_kits_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/kits_bench.cpp LIBS korvane_rollick)
