# A scan of each module in a fresh process, then a drum sampler's first decode and first fetch in
# it: the scanner is C alone, so that no C++ runtime is mapped before the module.
add_executable(scan_module ${PROJECT_SOURCE_DIR}/bench/scan_module.c)
target_include_directories(scan_module PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(scan_module PRIVATE ${CMAKE_DL_LIBS})
target_compile_options(scan_module PRIVATE -Wall -Wextra -Wpedantic -Wshadow $<$<BOOL:${KORVANE_WERROR}>:-Werror>)
korvane_bench(module_scan_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/module_scan_bench.cpp)
target_compile_definitions(module_scan_bench PRIVATE KORVANE_SCAN_MODULE="$<TARGET_FILE:scan_module>"
  KORVANE_TOLVA_CLAP="$<TARGET_FILE:Tolva>" KORVANE_EVERY_ROW_CLAP="$<TARGET_FILE:EveryRow>"
  KORVANE_TOLVA_VST3="${PROJECT_BINARY_DIR}/Tolva.vst3"
  KORVANE_MAKE_PACKS="${PROJECT_SOURCE_DIR}/engine/dsp/rollick/testdata/make_packs.py"
  KORVANE_PACK_SERVER="${PROJECT_SOURCE_DIR}/engine/dsp/rollick/testdata/pack_server.py")
add_dependencies(module_scan_bench scan_module Tolva EveryRow Tolva_vst3)
