# Loading and writing a full settings file.
vx_bench(bench_vellmix_settings
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VellmixSettingsBench.cpp
  DEPS vx_vellmix)
if(TARGET bench_vellmix_settings)
  target_include_directories(bench_vellmix_settings PRIVATE ${CMAKE_SOURCE_DIR}/bench)
endif()
