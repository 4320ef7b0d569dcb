# 64-bit ARM Linux (ARMv8-A, Cortex-A53 class, as in most of today's handhelds), Debian's arm64
# cross compiler.
#
#   sh tools/arm-sysroot.sh aarch64
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64.cmake
#
# The arm64 libraries come from KIVO_ARM_SYSROOT, by default .arm-sysroot-aarch64 in the
# repository; programs run under qemu-aarch64 with a Cortex-A53 model (cmake/arm-cross.cmake).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KIVO_CROSS_TARGET aarch64)
set(KIVO_CROSS_TRIPLET aarch64-linux-gnu)
set(KIVO_CROSS_SYSROOT_NAME .arm-sysroot-aarch64)
set(KIVO_CROSS_FLAGS "-march=armv8-a -mtune=cortex-a53")
set(KIVO_CROSS_QEMU qemu-aarch64)
set(KIVO_CROSS_QEMU_ARGS -cpu cortex-a53)
include(${CMAKE_CURRENT_LIST_DIR}/arm-cross.cmake)
