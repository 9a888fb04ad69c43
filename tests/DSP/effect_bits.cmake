# The effect blocks' output bits against fingerprints recorded before their
# speed work, and the chain's block entry against the chain frame by frame.
vx_test(test_effect_bits
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ChainBitsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ChainBlockTest.cpp
  DEPS vx_effects)
