# The 64-bit Windows console executable, which the tests run under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PELNOK_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
