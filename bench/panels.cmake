korvane_bench(korvane_panels_bench
  SOURCES ${PROJECT_SOURCE_DIR}/bench/panels_bench.cpp
  LIBS korvane_community_panel_ui korvane_panel_state korvane_lorel_panel korvane_plugin korvane_community
       korvane_host korvane_panel_theme tolva_module)
