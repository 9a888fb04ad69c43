# Controllers in the application: connecting the assigned controllers, their
# frame tick and the settings window's controller lists; controller set-up
# and learning (values 186 to 188); the display reports of HID controllers
# with screens; and value 230 "keyboard", the named keyboard commands. A
# controller drives the same values as the skin, so this room sits above the
# skin command layer.
vx_room(vx_controllerglue
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VellmixControllers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixControllerLearn.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixControllerDisplays.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixKeyboardCommands.cpp
  DEPS vx_values)
