# Deck input and timecode values and the timecode keys of the options window,
# with the timecode table download against python3's http.server.
vx_test(test_vellmix_inputvalues
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/InputValuesTest.cpp
  DEPS vx_vellmix vx_httptestserver vx_apptestsupport)
target_include_directories(test_vellmix_inputvalues PRIVATE ${CMAKE_CURRENT_LIST_DIR})
