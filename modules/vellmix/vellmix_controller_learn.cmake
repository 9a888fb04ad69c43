# Controller set-up and learning in the options window (values 186 to 188)
# and the display reports of HID controllers with screens.
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixControllerLearn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixControllerDisplays.cpp)
