# The user's credential store on libsecret (memory only without a Secret Service).
vx_pkg(SECRET libsecret-1)
vx_library(vx_platform_credentials
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CredentialStore.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}
  DEPS PkgConfig::SECRET)
