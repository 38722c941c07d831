# 32-bit ARM (Debian armel, ARMv5TE) cross build. Test executables are
# linked against the cross compiler's C and C++ libraries and run under
# qemu-arm through CTest's emulator, which loads Debian's armel runtime
# (the C library with its code-page converters, the C++ runtime) from
# build/arm-runtime (tools/arm-sysroot.sh); zlib, OpenSSL and the
# readers' and decoders' libraries come from build/arm-sysroot and are
# linked statically (WavPack, which has no archive, is loaded from the
# runtime root). The CPU model comes from QEMU_CPU (arm926,
# pxa270, arm1136 ...) at test time.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_C_FLAGS_INIT "-march=armv5te -marm")
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te -marm")
# Headers of the target root's libraries, and of its architecture
# (OpenSSL's configuration).
include_directories(SYSTEM ${CMAKE_SOURCE_DIR}/build/arm-sysroot/usr/include/arm-linux-gnueabi
                    ${CMAKE_SOURCE_DIR}/build/arm-sysroot/usr/include)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi ${CMAKE_SOURCE_DIR}/build/arm-sysroot)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${CMAKE_SOURCE_DIR}/build/arm-runtime)
