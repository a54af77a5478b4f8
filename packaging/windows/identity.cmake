# Prints the launcher's identity from cmake/app_identity.cmake as NAME=value lines, for
# scripts that are not CMake projects (packaging/windows/make-installer.sh).
#   cmake [-DORV_PRODUCT_NAME=...] -P packaging/windows/identity.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/app_identity.cmake)
foreach(name ORV_PRODUCT_NAME ORV_APP_IDENTIFIER ORV_LAUNCHER_VERSION ORV_PUBLISHER)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${name}=${${name}}")
endforeach()
