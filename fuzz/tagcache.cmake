# Fuzz target of the tag database: database files found on removable volumes.
vx_fuzzer(fuzz_tagcache_db SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_tagcache_db.cpp DEPS vx_tagcache)
vx_fuzzer(fuzz_playlist SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_playlist.cpp DEPS vx_tagcache)
# The smart-list and search compilers' statements. Seeds live in corpus/fuzz_smartlist.
vx_fuzzer(fuzz_smartlist SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_smartlist.cpp DEPS vx_tagcache PkgConfig::SQLITE)
# Fuzz targets of the iTunes library scanner and location decoder, and of the
# Moviora and MediaNet document walks.
vx_fuzzer(fuzz_itunes_library SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_itunes_library.cpp DEPS vx_tagcache)
vx_fuzzer(fuzz_catalogue_xml SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_catalogue_xml.cpp DEPS vx_tagcache)
