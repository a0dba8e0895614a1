# Cross build for 32-bit Windows with Debian's mingw-w64 compilers, the -posix thread model.
# cmake -S . -B build/mingw32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake
#   -DTRELM_TESTS=OFF -DTRELM_BENCH=OFF -DTRELM_TOOLS=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(TRELM_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TRELM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRELM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TRELM_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${TRELM_MINGW_TRIPLE}-objdump)

# The audio path is SSE2 arithmetic as on 64-bit targets (IEEE double rounding, no x87 extended
# precision), and each block sets flush-to-zero in the SSE control register. A host may call in
# with a stack aligned to 4 bytes only, so functions that keep SSE values on the stack realign it.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")

set(CMAKE_FIND_ROOT_PATH /usr/${TRELM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Run the built programs under wine when CMake or CTest needs to.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
