# Fuzz target of the background worker's header and task-text readers.
# Seeds live in corpus/fuzz_worker_text.
vx_fuzzer(fuzz_worker_text SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_worker_text.cpp DEPS vx_vellmix)
