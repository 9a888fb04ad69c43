# List box drawing in the 300-object skin window (full redraw, one-row scroll).
vx_bench(bench_skins_listbox
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ListBoxDrawBench.cpp
  DEPS vx_skins vx_platform_gl)
