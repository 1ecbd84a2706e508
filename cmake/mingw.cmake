# Cross-compiling a Windows console executable with mingw-w64, for the
# target triplet and processor that the including toolchain file sets.
# The posix thread model: GoogleTest, built for the tests, needs std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${PELNOK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELNOK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PELNOK_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${PELNOK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
