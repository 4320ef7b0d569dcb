# The handheld's target: ARMv5TE (ARM926EJ-S class, no FPU), Debian's armel cross compiler.
#
#   sh tools/arm-sysroot.sh
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-handheld.cmake [-DKIVO_HANDHELD=ON]
#
# The armel libraries (SDL 1.2, zlib, libpng, GoogleTest) come from the folder that
# tools/arm-sysroot.sh fills: KIVO_ARM_SYSROOT, by default .arm-sysroot in the repository.
# Programs built here run on the build machine under user-mode qemu with an ARM926 CPU model:
# CMake's CROSSCOMPILING_EMULATOR starts the tests that way, and the tests start the programs
# they run (kivo-headless, kivo, kivo-cpm) through the same command.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(KIVO_ARM_FLAGS "-march=armv5te -mtune=arm926ej-s -marm -mfloat-abi=soft")
set(CMAKE_C_FLAGS_INIT "${KIVO_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KIVO_ARM_FLAGS}")
# -O3 rather than -O2 for the optimised builds: measured on the heavy cartridge it runs about 7 %
# fewer ARM instructions for 16 KB more code, which the instruction-cache model shows costs
# little (bench/arm/budget.sh).
# (Cache entries: CMake's own -O2 defaults would otherwise come after these flags and win.)
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O3 -g -DNDEBUG" CACHE STRING "")
  set(CMAKE_${lang}_FLAGS_RELEASE "-O3 -DNDEBUG" CACHE STRING "")
endforeach()

if(NOT KIVO_ARM_SYSROOT)
  if(DEFINED ENV{KIVO_ARM_SYSROOT})
    set(KIVO_ARM_SYSROOT "$ENV{KIVO_ARM_SYSROOT}")
  else()
    get_filename_component(KIVO_ARM_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../.arm-sysroot" ABSOLUTE)
  endif()
endif()
set(KIVO_ARM_SYSROOT "${KIVO_ARM_SYSROOT}" CACHE PATH "armel libraries unpacked by tools/arm-sysroot.sh")
# try_compile projects see the toolchain file again but not the cache: hand the folder on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KIVO_ARM_SYSROOT)
if(NOT EXISTS "${KIVO_ARM_SYSROOT}/usr/include/SDL/SDL.h")
  message(FATAL_ERROR "No armel libraries in ${KIVO_ARM_SYSROOT}: run sh tools/arm-sysroot.sh")
endif()

set(KIVO_ARM_LIBDIRS
  "${KIVO_ARM_SYSROOT}/lib/arm-linux-gnueabi"
  "${KIVO_ARM_SYSROOT}/usr/lib/arm-linux-gnueabi"
  "${KIVO_ARM_SYSROOT}/usr/lib/arm-linux-gnueabi/pulseaudio")
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi "${KIVO_ARM_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SDL's pkg-config file, read with the folder as its root.
set(ENV{PKG_CONFIG_LIBDIR} "${KIVO_ARM_SYSROOT}/usr/lib/arm-linux-gnueabi/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${KIVO_ARM_SYSROOT}")

# The linker follows libSDL's own dependencies (sound, X11 and so on) inside the folder.
string(JOIN ":" _kivo_arm_libpath ${KIVO_ARM_LIBDIRS})
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${_kivo_arm_libpath}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${_kivo_arm_libpath}")

find_program(KIVO_QEMU_ARM qemu-arm)
if(KIVO_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    "${KIVO_QEMU_ARM}" -cpu arm926 -L /usr/arm-linux-gnueabi
    -E "LD_LIBRARY_PATH=${_kivo_arm_libpath}")
endif()
