# The sampler slot values and the recording values through the skin command
# layer on the real application object, with real sound on a null device.
vx_test(test_vellmix_samplervalues
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SamplerValuesTest.cpp
  DEPS vx_vellmix vx_platform_gl vx_apptestsupport)
target_include_directories(test_vellmix_samplervalues PRIVATE ${CMAKE_CURRENT_LIST_DIR})
