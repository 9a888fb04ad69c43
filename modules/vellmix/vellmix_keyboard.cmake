# Value 230 "keyboard": the named keyboard commands.
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixKeyboardCommands.cpp)
