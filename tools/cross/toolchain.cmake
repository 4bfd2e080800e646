# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds for the Debian architecture that dpkg-architecture puts in the environment, with
# Debian's cross compilers, and runs what the build and CTest run (the test discovery, the tests)
# under qemu-user. dpkg-buildpackage -a ARCH sets that environment itself; by hand:
#   dpkg-architecture -a arm64 -c cmake --preset default --toolchain tools/cross/toolchain.cmake
set(ZIFFERKAUZ_CROSS_TRIPLET "$ENV{DEB_HOST_GNU_TYPE}")
set(ZIFFERKAUZ_CROSS_CPU "$ENV{DEB_HOST_GNU_CPU}")
if(NOT ZIFFERKAUZ_CROSS_TRIPLET OR NOT ZIFFERKAUZ_CROSS_CPU)
  message(FATAL_ERROR "no target architecture: run cmake under dpkg-architecture -a ARCH -c")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ZIFFERKAUZ_CROSS_CPU})
set(CMAKE_C_COMPILER ${ZIFFERKAUZ_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZIFFERKAUZ_CROSS_TRIPLET}-g++)

# qemu-user names a few processors otherwise than the GNU triplets do.
set(qemu_cpu ${ZIFFERKAUZ_CROSS_CPU})
if(qemu_cpu MATCHES "^i[3-6]86$")
  set(qemu_cpu i386)
elseif(qemu_cpu STREQUAL "powerpc64le")
  set(qemu_cpu ppc64le)
endif()
# Where the architecture's own C library is installed (multiarch), the programs run with it, as
# on that architecture's Debian; elsewhere, or with -DZIFFERKAUZ_CROSS_LIBRARIES=toolchain, with
# the cross compiler's own (its sysroot /usr/TRIPLET). The two must not mix: the loader of one and
# the C library of the other crash. The cross toolchain's loader looks in the multiarch folders
# first, so it is given its own libraries' folder to search before them.
set(ZIFFERKAUZ_CROSS_LIBRARIES "${ZIFFERKAUZ_CROSS_LIBRARIES}" CACHE STRING
  "Whose libraries the cross-built programs run with: empty (the architecture's own where they are installed) or toolchain")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZIFFERKAUZ_CROSS_LIBRARIES)
if(EXISTS /usr/lib/${ZIFFERKAUZ_CROSS_TRIPLET}/libc.so.6
    AND NOT ZIFFERKAUZ_CROSS_LIBRARIES STREQUAL "toolchain")
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${qemu_cpu})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${qemu_cpu} -L /usr/${ZIFFERKAUZ_CROSS_TRIPLET}
    -E LD_LIBRARY_PATH=/usr/${ZIFFERKAUZ_CROSS_TRIPLET}/lib)
endif()
