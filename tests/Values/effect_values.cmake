# The skin's effect values and plug-in slot values through the skin command
# layer on the real decks and chains, with real sound on a null device; the
# equaliser kills measured against their design.
vx_test(test_vellmix_effectvalues
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/EffectValuesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EffectValuesSoundTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EqKillTest.cpp
  DEPS vx_vellmix vx_platform_gl vx_apptestsupport)
target_include_directories(test_vellmix_effectvalues PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/DefaultSkin)
