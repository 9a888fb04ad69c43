# The period hand-over of a JACK stream, driven at a period's pace without a
# server: periods that came while the pass still ran are told as lost.
vx_test(test_period_hand_over
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PeriodHandOverTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LeakSuppressions.cpp
  DEPS vx_platform_audio)
