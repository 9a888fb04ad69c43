# Helpers shared by the tests of several rooms of the application layer
# (a scratch application object, tones and their spectra, the mixing pass
# driven by hand, a private JACK server, the worker's doubles ...). A helper
# used by the tests of one room only lives beside those tests.
add_library(vx_apptestsupport INTERFACE)
target_include_directories(vx_apptestsupport INTERFACE ${CMAKE_CURRENT_LIST_DIR})
