# The skin's jog wheel, disc, touchpad and deck display values through the
# skin command layer on the real decks.
vx_test(test_vellmix_jogvalues
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/JogValuesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeckDisplayValuesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JogValuesSoundTest.cpp
  DEPS vx_vellmix vx_platform_gl vx_apptestsupport)
target_include_directories(test_vellmix_jogvalues PRIVATE ${CMAKE_CURRENT_LIST_DIR})
