# cmake -DBUILD=<build folder> -DEXPECT=<file,file...> -DVERSION=<x.y.z> -P check_install.cmake
# Installs the build with the prefix /opt/kivo under DESTDIR=<scratch>, then checks that exactly
# the expected files are there (relative to the prefix) and that the core's description carries
# the version.
set(scratch ${BUILD}/install-check)
file(REMOVE_RECURSE ${scratch})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${scratch} ${CMAKE_COMMAND} --install
                        ${BUILD} --prefix /opt/kivo
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()
string(REPLACE "," ";" expect "${EXPECT}")
file(GLOB_RECURSE got RELATIVE ${scratch}/opt/kivo ${scratch}/*)
list(SORT got)
list(SORT expect)
if(NOT got STREQUAL expect)
  message(FATAL_ERROR "installed:\n  ${got}\nexpected:\n  ${expect}")
endif()
if(EXISTS ${scratch}/opt/kivo/share/libretro/info/kivo_libretro.info)
  file(STRINGS ${scratch}/opt/kivo/share/libretro/info/kivo_libretro.info version
       REGEX "^display_version")
  if(NOT version STREQUAL "display_version = \"${VERSION}\"")
    message(FATAL_ERROR "the core's description gives ${version}, not ${VERSION}")
  endif()
endif()
file(REMOVE_RECURSE ${scratch})
