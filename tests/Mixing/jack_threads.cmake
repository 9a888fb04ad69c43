# JACK streams closed while their callback runs, many rounds over, in child
# processes: nothing of ours is left held, nothing hangs or crashes.
vx_test(test_jack_cancel
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/JackCancelStressTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/AppSupport/JackServer.cpp
  DEPS vx_platform_audio
  JACKD "JackCancelStress.*")
target_include_directories(test_jack_cancel PRIVATE ${CMAKE_SOURCE_DIR}/tests/AppSupport)
