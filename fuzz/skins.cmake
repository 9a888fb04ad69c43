# Fuzz target of the skin-file text readers.
vx_fuzzer(fuzz_skin_text SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_skin_text.cpp DEPS vx_skins)
vx_fuzzer(fuzz_skin_font_text SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_skin_font_text.cpp DEPS vx_skins)
vx_fuzzer(fuzz_skin_window SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_skin_window.cpp DEPS vx_skins)
vx_fuzzer(fuzz_skin_load SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_skin_load.cpp DEPS vx_skins)
vx_fuzzer(fuzz_listbox_settings SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_listbox_settings.cpp DEPS vx_skins)
vx_fuzzer(fuzz_skin_script SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_skin_script.cpp DEPS vx_skins)
