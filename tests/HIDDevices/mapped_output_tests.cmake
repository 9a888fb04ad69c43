# Mapped control output and controller displays: LEDs, values, ladders, jog
# rings, character mappings, segment displays and media-player reports.
vx_test(test_hiddevices_output
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ControllerTestDoubles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MappedOutputTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ControllerDisplayTest.cpp
  DEPS vx_hiddevices)
