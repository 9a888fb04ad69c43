# The input bridge: SDL events made in the test, translated and carried to a
# loaded skin in-process (SDL's dummy video driver, no display needed); and the
# real main window on a private Xvfb, driven with xdotool.
vx_test(test_input_bridge
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/InputBridgeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InputWindowTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend)
target_include_directories(test_input_bridge PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform ${CMAKE_CURRENT_LIST_DIR}
                           ${CMAKE_SOURCE_DIR}/tests/AppSupport)
target_compile_definitions(test_input_bridge PRIVATE
  VX_TEST_SKIN="${CMAKE_CURRENT_LIST_DIR}/skins/frontendtest.xml")
