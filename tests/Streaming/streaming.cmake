vx_test(test_streaming
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/FModPlayerTest.cpp
  DEPS vx_streaming)

vx_test(test_sampler
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SampleSetFileTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SamplerTest.cpp
  DEPS vx_streaming)
