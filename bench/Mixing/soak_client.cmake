# The soak's JACK clients (scripts/soak.sh): a reference tone and a checker of
# every period of the program's output. Built with the benchmarks.
if(VX_BENCH)
  add_executable(vx_soak_jack ${CMAKE_CURRENT_LIST_DIR}/SoakJackClient.cpp)
  target_link_libraries(vx_soak_jack PRIVATE PkgConfig::JACK Threads::Threads)
endif()
