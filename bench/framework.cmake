korvane_bench(framework_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/framework_bench.cpp
  LIBS korvane_host tolva_module korvane_community_abi)
target_compile_definitions(framework_bench PRIVATE KORVANE_TOLVA_CLAP="$<TARGET_FILE:Tolva>")
add_dependencies(framework_bench Tolva)
