# Start-up once a skin is loaded, the command line, the stability test and
# the lighting link (against nc and ss).
vx_test(test_vellmix_startup
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/StartupTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LightingLinkTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StabilityTest.cpp
  DEPS vx_vellmix vx_apptestsupport)
target_include_directories(test_vellmix_startup PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/Network)

# The same on the screens of a private Xvfb with one and with two screens.
vx_test(test_vellmix_startup_screens
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/StartupScreensTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_vellmix vx_platform_desktop vx_apptestsupport)
target_include_directories(test_vellmix_startup_screens PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/platform)
