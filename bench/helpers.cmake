korvane_bench(helpers_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/helpers_bench.cpp LIBS korvane_filters korvane_assets)
