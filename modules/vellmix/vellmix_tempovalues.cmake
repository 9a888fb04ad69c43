# The skin's tempo, beat-grid and key values and its waveform, spectrum and
# meter values (one file per value group).
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixTempoValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixMeterValues.cpp
)
