# The application object's declaration (Vellmix.h), which every room of the
# application layer includes: each room defines the members of its own part,
# and the header names the file of each part. Beside it the types, the song
# library interface and the XML text helpers the rooms share. Headers only;
# the engine libraries below are the ones the application object reaches.
add_library(vx_appcore INTERFACE)
target_include_directories(vx_appcore INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vx_appcore INTERFACE
  vx_streaming vx_video vx_cdg vx_vinylcontrol vx_recorder vx_effects vx_dsp vx_player vx_songanalyser
  vx_decoder vx_tags vx_tagcache vx_skins vx_hiddevices vx_network vx_tools vx_platform_audio
  vx_platform_credentials vx_foundation PkgConfig::CURL Threads::Threads)
