# The 32-bit Windows console executable. This machine's kernel cannot run
# 32-bit programs: the build is checked, not run.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(PELNOK_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
