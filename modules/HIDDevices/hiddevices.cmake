# Controllers: the controller device (MIDI, keyboard, HID), its mapping files,
# tab groups and mapped objects, and the glue to the MIDI and HID layers of
# platform/.
vx_library(vx_hiddevices
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HIDDevice.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HIDDeviceMapping.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HIDCharacter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HIDDisplay.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HIDDisplayOutput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HIDObject.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HIDObjectInput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HIDObjectOutput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HIDTabGroup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HIDPlatformGlue.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_foundation vx_skins vx_platform_midi vx_platform_hid)
