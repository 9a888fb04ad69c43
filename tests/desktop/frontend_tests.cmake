# The program window: the bridge's arithmetic and texts, the frame loop on a
# private Xvfb (Mesa llvmpipe), and the program itself checked from outside
# with xdotool and ImageMagick (the default skin's walks are
# test_default_skin_program).
vx_test(test_frontend
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/FrontEndTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProgramWindowTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProgramLibrariesTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend)
target_include_directories(test_frontend PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform ${CMAKE_CURRENT_LIST_DIR}
                           ${CMAKE_SOURCE_DIR}/tests/AppSupport)
target_compile_definitions(test_frontend PRIVATE
  VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
  VX_TEST_SKIN="${CMAKE_CURRENT_LIST_DIR}/skins/frontendtest.xml"
  VX_APP_SOURCE="${CMAKE_SOURCE_DIR}/app")
add_dependencies(test_frontend vellmix)
