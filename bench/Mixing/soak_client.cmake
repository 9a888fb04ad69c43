# The soak's JACK clients (scripts/soak.sh): a reference tone and a checker of
# every period of the program's output. Built in every tree (one file), so
# that the checker's test runs with the others: it feeds the checker signals
# with known faults (no JACK server needed).
# (PkgConfig::JACK is found by platform/audio.cmake; targets resolve their
# links once every fragment is read.)
add_executable(vx_soak_jack ${CMAKE_CURRENT_LIST_DIR}/SoakJackClient.cpp)
target_link_libraries(vx_soak_jack PRIVATE PkgConfig::JACK Threads::Threads)
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME soak.PeriodCheckerCatchesEachFault
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/Mixing/SoakCheckerTest.py $<TARGET_FILE:vx_soak_jack>)
else()
  add_test(NAME soak.PeriodCheckerCatchesEachFault COMMAND false)
endif()
