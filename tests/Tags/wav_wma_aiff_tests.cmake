vx_test(test_tags_wav_wma_aiff
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TagTestUtil.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ForeignCueTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WavTagTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WMATagTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AIFFTagTest.cpp
  DEPS vx_tags)
