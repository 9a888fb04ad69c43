# Fuzz targets of what controllers hand the program: HID report descriptors,
# MIDI packets and HID reports. Seeds live in corpus/<target name>.
vx_fuzzer(fuzz_hid_descriptor SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_hid_descriptor.cpp DEPS vx_platform_hid)
vx_fuzzer(fuzz_controller_input SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_controller_input.cpp DEPS vx_hiddevices)
vx_fuzzer(fuzz_mapping_file SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_mapping_file.cpp DEPS vx_hiddevices)
vx_fuzzer(fuzz_controller_output SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_controller_output.cpp DEPS vx_hiddevices)
