# The tests' private JACK server against a registry that killed servers fill.
vx_test(test_jack_server
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/JackServerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JackServer.cpp
  JACKD "*")
