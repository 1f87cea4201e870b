korvane_bench(vst3_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/vst3_bench.cpp LIBS korvane_host korvane_vst3_host)
target_compile_definitions(vst3_bench PRIVATE KORVANE_TOLVA_CLAP="$<TARGET_FILE:Tolva>"
  KORVANE_TOLVA_VST3="${PROJECT_BINARY_DIR}/Tolva.vst3")
add_dependencies(vst3_bench Tolva Tolva_vst3)
