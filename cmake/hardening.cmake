# Debian's hardening flags, for every Linux program and library, in every
# preset: what `dpkg-buildflags` gives with DEB_BUILD_MAINT_OPTIONS
# hardening=+all on Debian 12 (stack protector, format checks,
# _FORTIFY_SOURCE, RELRO with immediate binding, PIE), so that a memory
# fault in the code that reads uploads is harder to turn into more. A static
# program is a static PIE. _FORTIFY_SOURCE needs the optimiser, and is left
# to the sanitizers where they run (they check what it would).
if(WIN32)
  set(PELNOK_STATIC_LINK -static)
  return()
endif()
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
if(NOT PELNOK_SANITIZE)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
add_compile_options(-fPIE)
add_link_options(-pie -Wl,-z,relro -Wl,-z,now)
# How a program is linked statically: as a static PIE (after -pie, which it overrides).
set(PELNOK_STATIC_LINK -static-pie)
