# Fuzz target of the timecode table files. Seeds live in corpus/fuzz_timecode_table
# (first byte: table type 0 Final Scratch, 1 VirtualDJ, 2 Serato, 3 Traktor, 4 Serato CD).
vx_fuzzer(fuzz_timecode_table SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_timecode_table.cpp DEPS vx_vinylcontrol)
