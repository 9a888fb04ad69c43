# The sound device's mixing pass and pre-listening, without any sound device.
vx_test(test_vellmix_mixing
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MixingPassTest.cpp
  DEPS vx_vellmix vx_apptestsupport)

# The soak's matching of long callbacks with the machine's stalls
# (scripts/soak_stalls.py), a table of intervals.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME soak.LongCallbacksBesideStalls
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/SoakStallsTest.py ${CMAKE_SOURCE_DIR}/scripts)
else()
  add_test(NAME soak.LongCallbacksBesideStalls COMMAND false)
endif()
