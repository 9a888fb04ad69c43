# Fuzz targets of custom menu files and of the saved skin layout.
vx_fuzzer(fuzz_menu_file SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_menu_file.cpp DEPS vx_skins)
vx_fuzzer(fuzz_skin_layout SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_skin_layout.cpp DEPS vx_skins)
