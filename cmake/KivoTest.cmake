# kivo_test(<name> SOURCES a.cpp ... LIBS lib ... [DEPENDS asm-target ...])
# One GoogleTest executable in build/tests, registered with CTest test by test.
# Tests find assembled programs in KIVO_ASM_DIR and the source tree in KIVO_SOURCE_DIR, and start
# the project's programs as KIVO_RUNNER "<program>": in a cross build KIVO_RUNNER is the emulator
# command (CMAKE_CROSSCOMPILING_EMULATOR, words quoted for the shell, with a trailing space),
# natively it is empty. Tests of an executable that runs kivo-headless or loads the libretro core
# (DEPENDS kivo-headless, kivo_libretro) carry the CTest label headless or libretro, so that a
# stage can run those alone (ctest -L).
function(kivo_test name)
  if(NOT KIVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  set(runner "")
  foreach(word ${CMAKE_CROSSCOMPILING_EMULATOR})
    string(APPEND runner "'${word}' ")
  endforeach()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KIVO_ASM_DIR="${KIVO_ASM_DIR}"
    KIVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KIVO_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KIVO_RUNNER="${runner}")
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  set(labels)
  if("kivo-headless" IN_LIST T_DEPENDS)
    list(APPEND labels headless)
  endif()
  if("kivo_libretro" IN_LIST T_DEPENDS)
    list(APPEND labels libretro)
  endif()
  set(properties)
  if(labels)
    set(properties PROPERTIES LABELS "${labels}")
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR} DISCOVERY_TIMEOUT 60
                       ${properties})
endfunction()
