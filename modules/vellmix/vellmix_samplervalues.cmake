# The skin's sampler slot values and recording values.
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixSamplerValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixRecordingValues.cpp
)
