# The click frame and the transport values on the real decks, the real
# controller learn object and the browser's real lists, with the held seek
# on the test clock, and the play button and the audible search heard on a
# null device.
vx_test(test_vellmix_realdeckclicks
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/RealDeckClickTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RealDeckTransportTest.cpp
  DEPS vx_vellmix vx_platform_gl vx_apptestsupport)
target_include_directories(test_vellmix_realdeckclicks PRIVATE ${CMAKE_CURRENT_LIST_DIR})
