# Value 21 "option": the settings keys through the skin command layer, with
# null devices and a private JACK server, fake controllers and the settings file.
vx_test(test_vellmix_optionvalues
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/OptionValuesTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/AppSupport/JackServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/HIDDevices/ControllerTestDoubles.cpp
  DEPS vx_vellmix vx_apptestsupport
  JACKD "OptionValuesTest.DeviceMenusUnderJack*")
target_include_directories(test_vellmix_optionvalues PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/HIDDevices)
target_compile_definitions(test_vellmix_optionvalues PRIVATE VX_APP_DIR="${CMAKE_SOURCE_DIR}/app")
