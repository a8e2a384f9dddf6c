# 64-bit ARM (Debian arm64). Needs crossbuild-essential-arm64 and a sysroot in QOR_SYSROOT.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QOR_CROSS_TRIPLET aarch64-linux-gnu)
set(QOR_CROSS_ARCH arm64)
set(QOR_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
