# Fuzz target of the tag database: database files found on removable volumes.
vx_fuzzer(fuzz_tagcache_db SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_tagcache_db.cpp DEPS vx_tagcache)
vx_fuzzer(fuzz_playlist SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_playlist.cpp DEPS vx_tagcache PkgConfig::SQLITE)
