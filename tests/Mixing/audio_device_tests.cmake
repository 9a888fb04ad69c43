vx_test(test_audiodevice
  SOURCES
    ${CMAKE_SOURCE_DIR}/tests/AppSupport/JackServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NullDeviceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JackDeviceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioSetupTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AlsaPluginDeviceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JackClientRecordTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_audiodevice vx_apptestsupport
  JACKD "JackDeviceTest.*:Outages/JackOutageTest.*:AudioSetupTest.UnderJack*:AlsaPluginDeviceTest.QuitWhile*:JackClientRecordTest.*")
