# What the ARM toolchain files share (cmake/arm-handheld.cmake for armel, cmake/armhf.cmake,
# cmake/aarch64.cmake): Debian's cross compiler for KIVO_CROSS_TRIPLET, the target's libraries
# from the folder that tools/arm-sysroot.sh fills (KIVO_ARM_SYSROOT, by default
# KIVO_CROSS_SYSROOT_NAME in the repository), and user-mode qemu (KIVO_CROSS_QEMU with the
# arguments in KIVO_CROSS_QEMU_ARGS) as CMake's CROSSCOMPILING_EMULATOR: the tests start that
# way, and they start the programs they run (kivo-headless, kivo, kivo-cpm) through the same
# command.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${KIVO_CROSS_TRIPLET})
set(CMAKE_C_COMPILER ${KIVO_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KIVO_CROSS_TRIPLET}-g++)
set(CMAKE_C_FLAGS_INIT "${KIVO_CROSS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KIVO_CROSS_FLAGS}")
# -O3 rather than -O2 for the optimised builds: measured on the heavy cartridge (bench/arm/
# budget.sh) the handheld's build runs about 7 % fewer ARM instructions for 16 KB more code,
# which the instruction-cache model shows costs little, and the aarch64 build 10 % fewer.
# (Cache entries: CMake's own -O2 defaults would otherwise come after these flags and win.)
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O3 -g -DNDEBUG" CACHE STRING "")
  set(CMAKE_${lang}_FLAGS_RELEASE "-O3 -DNDEBUG" CACHE STRING "")
endforeach()

# The environment variable names the handheld's folder (as the bench scripts read it): a value
# exported for it must not send the other targets' builds there.
if(NOT KIVO_ARM_SYSROOT)
  if(DEFINED ENV{KIVO_ARM_SYSROOT} AND KIVO_CROSS_TARGET STREQUAL "armel")
    set(KIVO_ARM_SYSROOT "$ENV{KIVO_ARM_SYSROOT}")
  else()
    get_filename_component(KIVO_ARM_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../${KIVO_CROSS_SYSROOT_NAME}"
                           ABSOLUTE)
  endif()
endif()
set(KIVO_ARM_SYSROOT "${KIVO_ARM_SYSROOT}" CACHE PATH
    "${KIVO_CROSS_TRIPLET} libraries unpacked by tools/arm-sysroot.sh")
# try_compile projects see the toolchain file again but not the cache: hand the folder on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KIVO_ARM_SYSROOT)
# (SDL's pkg-config file lies in the triplet's folder: a sysroot of another target is refused.)
if(NOT EXISTS "${KIVO_ARM_SYSROOT}/usr/include/SDL/SDL.h" OR
   NOT EXISTS "${KIVO_ARM_SYSROOT}/usr/lib/${KIVO_CROSS_TRIPLET}/pkgconfig/sdl.pc")
  message(FATAL_ERROR
    "No ${KIVO_CROSS_TRIPLET} libraries in ${KIVO_ARM_SYSROOT}: run sh tools/arm-sysroot.sh ${KIVO_CROSS_TARGET}")
endif()

set(KIVO_ARM_LIBDIRS
  "${KIVO_ARM_SYSROOT}/lib/${KIVO_CROSS_TRIPLET}"
  "${KIVO_ARM_SYSROOT}/usr/lib/${KIVO_CROSS_TRIPLET}"
  "${KIVO_ARM_SYSROOT}/usr/lib/${KIVO_CROSS_TRIPLET}/pulseaudio")
set(CMAKE_FIND_ROOT_PATH /usr/${KIVO_CROSS_TRIPLET} "${KIVO_ARM_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SDL's pkg-config file, read with the folder as its root.
set(ENV{PKG_CONFIG_LIBDIR} "${KIVO_ARM_SYSROOT}/usr/lib/${KIVO_CROSS_TRIPLET}/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${KIVO_ARM_SYSROOT}")

# The linker follows libSDL's own dependencies (sound, X11 and so on) inside the folder.
string(JOIN ":" _kivo_arm_libpath ${KIVO_ARM_LIBDIRS})
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${_kivo_arm_libpath}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${_kivo_arm_libpath}")

find_program(KIVO_QEMU_${KIVO_CROSS_TARGET} ${KIVO_CROSS_QEMU})
if(KIVO_QEMU_${KIVO_CROSS_TARGET})
  set(CMAKE_CROSSCOMPILING_EMULATOR
    "${KIVO_QEMU_${KIVO_CROSS_TARGET}}" ${KIVO_CROSS_QEMU_ARGS} -L /usr/${KIVO_CROSS_TRIPLET}
    -E "LD_LIBRARY_PATH=${_kivo_arm_libpath}")
endif()
