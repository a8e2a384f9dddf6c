# Shared part of the ARM toolchain files: Debian's cross compiler for QOR_CROSS_TRIPLET, the
# libraries from a target sysroot (QOR_SYSROOT; tools/cross-test makes one), and qemu-user as the
# emulator that runs target programs (test discovery, ctest) on the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QOR_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QOR_CROSS_TRIPLET}-g++)

if(NOT QOR_SYSROOT AND DEFINED ENV{QOR_SYSROOT})
  set(QOR_SYSROOT $ENV{QOR_SYSROOT})
endif()
if(NOT QOR_SYSROOT)
  message(FATAL_ERROR "Set QOR_SYSROOT to a ${QOR_CROSS_ARCH} sysroot (tools/cross-test ${QOR_CROSS_ARCH} makes one)")
endif()
# try_compile projects see only the cache and these variables.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QOR_SYSROOT)
set(CMAKE_SYSROOT ${QOR_SYSROOT})
set(CMAKE_FIND_ROOT_PATH ${QOR_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE ${QOR_CROSS_TRIPLET})

# pkg-config reads the target's .pc files only, and prefixes their paths with the sysroot.
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${QOR_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR}
    "${QOR_SYSROOT}/usr/lib/${QOR_CROSS_TRIPLET}/pkgconfig:${QOR_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Shared libraries pull in others; the linker finds those in the sysroot, not on the build machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${QOR_SYSROOT}/usr/lib/${QOR_CROSS_TRIPLET}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${QOR_SYSROOT}/usr/lib/${QOR_CROSS_TRIPLET}")

find_program(QOR_QEMU qemu-${QOR_QEMU_ARCH}-static)
if(QOR_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QOR_QEMU} -L ${QOR_SYSROOT})
endif()
