# The skin's effect values and plug-in effect slot values.
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixEffectValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixEffectSlotValues.cpp
)
