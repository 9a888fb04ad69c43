vx_bench(bench_dsp SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_dsp.cpp DEPS vx_dsp)
vx_bench(bench_effects SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_effects.cpp DEPS vx_effects)
