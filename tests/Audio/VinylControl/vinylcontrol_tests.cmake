# Timecode decoder, code tables and look-ups, checked on generated signal.
vx_test(test_vinylcontrol
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TimecodeTablesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FinalScratchTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TimecodeBitsTest.cpp
  DEPS vx_vinylcontrol)
target_include_directories(test_vinylcontrol PRIVATE ${CMAKE_CURRENT_LIST_DIR})

vx_test(test_vinylcontrol_following
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/FollowingRealDecoderTest.cpp
  DEPS vx_vinylcontrol vx_player)
target_include_directories(test_vinylcontrol_following PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
