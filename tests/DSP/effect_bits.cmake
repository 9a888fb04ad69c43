# The effect blocks' output bits against fingerprints recorded before their
# speed work.
vx_test(test_effect_bits
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ChainBitsTest.cpp
  DEPS vx_effects)
