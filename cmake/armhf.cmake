# 32-bit hard-float ARM Linux (ARMv7-A with VFPv4 and NEON, Cortex-A7 class, as in many of
# today's handhelds), Debian's armhf cross compiler.
#
#   sh tools/arm-sysroot.sh armhf
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
#
# The armhf libraries come from KIVO_ARM_SYSROOT, by default .arm-sysroot-armhf in the
# repository; programs run under qemu-arm with a Cortex-A7 model (cmake/arm-cross.cmake). The
# code is Thumb-2, the compiler's default here: the ARMv5 assembly of the renderers is left out
# and the portable paths run.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KIVO_CROSS_TARGET armhf)
set(KIVO_CROSS_TRIPLET arm-linux-gnueabihf)
set(KIVO_CROSS_SYSROOT_NAME .arm-sysroot-armhf)
set(KIVO_CROSS_FLAGS "-march=armv7-a -mtune=cortex-a7 -mfpu=neon-vfpv4 -mfloat-abi=hard")
set(KIVO_CROSS_QEMU qemu-arm)
set(KIVO_CROSS_QEMU_ARGS -cpu cortex-a7)
include(${CMAKE_CURRENT_LIST_DIR}/arm-cross.cmake)
