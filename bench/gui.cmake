korvane_bench(korvane_gui_bench
  SOURCES ${PROJECT_SOURCE_DIR}/bench/gui_frame.cpp
  LIBS korvane_gpu korvane_gui korvane_panel_painter korvane_panel_theme)
