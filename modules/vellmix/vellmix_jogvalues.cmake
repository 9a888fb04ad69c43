# The skin's jog wheel, disc, touchpad and deck display values.
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixJogValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixDeckDisplayValues.cpp
)
