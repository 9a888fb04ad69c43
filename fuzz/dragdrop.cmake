# Fuzz target of the decoding of dropped texts (file URLs of dragged tracks).
# Seeds live in corpus/fuzz_drag_location.
vx_fuzzer(fuzz_drag_location SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_drag_location.cpp DEPS vx_frontend)
