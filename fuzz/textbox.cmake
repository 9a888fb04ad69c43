# Fuzz target of the skin's text box: random keys and clicks on random bytes.
vx_fuzzer(fuzz_textbox_keys SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_textbox_keys.cpp DEPS vx_skins)
