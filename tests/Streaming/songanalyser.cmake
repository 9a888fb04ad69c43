vx_test(test_songanalyser
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SongAnalyserTest.cpp
  DEPS vx_songanalyser)
