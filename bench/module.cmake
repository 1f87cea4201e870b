korvane_bench(module_process
  SOURCES ${PROJECT_SOURCE_DIR}/bench/module_process.cpp
  LIBS tolva_module tolva_dsp_native)
