vx_test(test_analysis
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/WaveFormTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BeatGridTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FftAnalyserTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GainAnalysisTest.cpp
  DEPS vx_analysis)

vx_test(test_tempo
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TempoRulesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TempoSignalTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TempoBitsTest.cpp
  DEPS vx_analysis)
