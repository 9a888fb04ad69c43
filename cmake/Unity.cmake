# The unity build (VX_UNITY) compiles each library's sources in batches
# (test, fuzz and bench programs are compiled file by file). These files keep
# helpers in anonymous namespaces under names that another
# file of the same target also uses, so each is compiled on its own.
if(VX_UNITY)
  set_source_files_properties(
    ${CMAKE_SOURCE_DIR}/modules/Audio/TimecodeFollowing.cpp
    ${CMAKE_SOURCE_DIR}/modules/Pictures/CGif.cpp
    ${CMAKE_SOURCE_DIR}/modules/HIDDevices/HIDObject.cpp
    ${CMAKE_SOURCE_DIR}/modules/HIDDevices/HIDTabGroup.cpp
    ${CMAKE_SOURCE_DIR}/modules/TagCache/TagCacheDisk.cpp
    ${CMAKE_SOURCE_DIR}/modules/TagCache/TagCacheMaintenance.cpp
    ${CMAKE_SOURCE_DIR}/modules/Tags/M4ATag.cpp
    ${CMAKE_SOURCE_DIR}/modules/Tags/WMATag.cpp
    ${CMAKE_SOURCE_DIR}/modules/Tags/WavTag.cpp
    ${CMAKE_SOURCE_DIR}/modules/Deck/VellmixDeckWaveform.cpp
    ${CMAKE_SOURCE_DIR}/modules/Values/VellmixJogValues.cpp
    ${CMAKE_SOURCE_DIR}/modules/Values/VellmixTransportValues.cpp
    ${CMAKE_SOURCE_DIR}/platform/JackAudio.cpp
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endif()
