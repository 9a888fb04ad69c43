# The skin's pitch, tempo and loop values (one file per value group).
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixPitchValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixLoopValues.cpp
)
