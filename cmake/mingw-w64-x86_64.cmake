# Cross build for 64-bit Windows with Debian's mingw-w64 (the -posix thread model,
# so that std::thread and std::mutex work). Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QLN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QLN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QLN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QLN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QLN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program is one file: the compiler's own runtime and winpthreads are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest and gtest_discover_tests run the test programs through Wine.
find_program(QLN_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QLN_WINE})

# GCC cannot align the stack of a Windows function beyond 16 bytes, yet spills AVX
# registers with aligned moves (GCC bug 54412): the assembler turns every aligned
# vector move into its unaligned form, which is as fast on aligned data.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
