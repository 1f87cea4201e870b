if(TARGET korvane_rollick_library)
  korvane_bench(korvane_kit_library_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/kit_library_bench.cpp LIBS korvane_rollick_library)
  target_compile_definitions(korvane_kit_library_bench PRIVATE
    KORVANE_PACK_SERVER="${PROJECT_SOURCE_DIR}/engine/dsp/rollick/testdata/pack_server.py")
endif()
