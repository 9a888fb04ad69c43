# The effect blocks' output bits against fingerprints recorded before their
# speed work, the chain's block entry against the chain frame by frame, and
# the chain's spectrum analyser fed through its feed against one fed directly.
vx_test(test_effect_bits
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ChainBitsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ChainBlockTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ChainAnalyserFeedTest.cpp
  DEPS vx_effects)
target_include_directories(test_effect_bits PRIVATE ${CMAKE_SOURCE_DIR}/tests/BPMDetection)
