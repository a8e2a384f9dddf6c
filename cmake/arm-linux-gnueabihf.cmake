# 32-bit ARM, hard-float (Debian armhf). Needs crossbuild-essential-armhf and a sysroot in QOR_SYSROOT.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(QOR_CROSS_TRIPLET arm-linux-gnueabihf)
set(QOR_CROSS_ARCH armhf)
set(QOR_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
