korvane_bench(korvane_keel_library_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/keel_library_bench.cpp LIBS korvane_sampled)
