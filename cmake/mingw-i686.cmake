# Cross-compiling the 32-bit Windows build with Debian's mingw-w64 (i686).
# The posix thread model gives GoogleTest the std::mutex it needs; linking
# with -static (top CMakeLists.txt) keeps libwinpthread-1.dll and the C++
# runtime out of the import table all the same.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MINGW_PREFIX i686-w64-mingw32)
find_program(MINGW_POSIX_GCC NAMES ${MINGW_PREFIX}-gcc-posix ${MINGW_PREFIX}-gcc REQUIRED)
find_program(MINGW_POSIX_GXX NAMES ${MINGW_PREFIX}-g++-posix ${MINGW_PREFIX}-g++ REQUIRED)
set(CMAKE_C_COMPILER ${MINGW_POSIX_GCC})
set(CMAKE_CXX_COMPILER ${MINGW_POSIX_GXX})
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${MINGW_PREFIX}-dlltool)
# The zip's copies of the DLL and pdbprep.exe are stripped with it.
find_program(MINGW_STRIP NAMES ${MINGW_PREFIX}-strip REQUIRED)
set(CMAKE_STRIP ${MINGW_STRIP})

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Tests run under Wine, with a prefix of their own inside the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
