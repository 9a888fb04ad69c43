vx_test(test_streaming
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/FModPlayerTest.cpp
  DEPS vx_streaming)

vx_test(test_sampler
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SampleSetFileTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SamplerTest.cpp
  DEPS vx_streaming vx_recorder)

# Streaming players and sampler slots against the real loading thread while
# songs are loaded and replaced (meant for the ThreadSanitizer tree as well).
vx_test(test_loading_stress
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LoadingStressTest.cpp
  DEPS vx_streaming)
target_include_directories(test_loading_stress PRIVATE ${CMAKE_SOURCE_DIR}/tests/Audio)
