# The stores' answers (Moviora payment reply, MediaNet elements).
# Seeds live in corpus/fuzz_store_answer.
vx_fuzzer(fuzz_store_answer SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_store_answer.cpp DEPS vx_vellmix)
