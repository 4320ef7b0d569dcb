# The handheld's target: ARMv5TE (ARM926EJ-S class, no FPU), Debian's armel cross compiler.
#
#   sh tools/arm-sysroot.sh
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-handheld.cmake [-DKIVO_HANDHELD=ON]
#
# The armel libraries (SDL 1.2, zlib, libpng, GoogleTest) come from the folder that
# tools/arm-sysroot.sh fills: KIVO_ARM_SYSROOT, by default .arm-sysroot in the repository.
# Programs built here run on the build machine under user-mode qemu with an ARM926 CPU model
# (cmake/arm-cross.cmake).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KIVO_CROSS_TARGET armel)
set(KIVO_CROSS_TRIPLET arm-linux-gnueabi)
set(KIVO_CROSS_SYSROOT_NAME .arm-sysroot)
set(KIVO_CROSS_FLAGS "-march=armv5te -mtune=arm926ej-s -marm -mfloat-abi=soft")
set(KIVO_CROSS_QEMU qemu-arm)
set(KIVO_CROSS_QEMU_ARGS -cpu arm926)
include(${CMAKE_CURRENT_LIST_DIR}/arm-cross.cmake)
