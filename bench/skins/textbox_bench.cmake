vx_bench(bench_textbox SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextBoxBench.cpp DEPS vx_skins)
