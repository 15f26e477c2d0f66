# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix thread model).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DAGENTE_MINGW_PREFIXO=<prefix of the mingw libraries>
# Programs use mingw's shared C++ runtime (libstdc++-6.dll, libgcc_s_seh-1.dll,
# libwinpthread-1.dll), as the Qt DLLs do: one copy of it in a process. They
# run here under wine64 through cmake/wine-executar.sh, with a private prefix in
# the build tree, which finds those DLLs through WINEPATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triplo x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triplo}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplo}-g++-posix)
set(CMAKE_RC_COMPILER ${triplo}-windres)
set(CMAKE_AR ${triplo}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${triplo}-ranlib CACHE FILEPATH "")

set(AGENTE_MINGW_PREFIXO "$ENV{AGENTE_MINGW_PREFIXO}" CACHE PATH "Prefix of the libraries built for mingw (scripts/mingw-deps)")
# Qt for mingw (scripts/mingw-qt), when the windows are built; the host's Qt
# tools (moc, uic, rcc) come from Debian's Qt in /usr.
set(AGENTE_MINGW_QT "$ENV{AGENTE_MINGW_QT}" CACHE PATH "Prefix of Qt built for mingw (scripts/mingw-qt)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES AGENTE_MINGW_PREFIXO AGENTE_MINGW_QT)
if(AGENTE_MINGW_QT)
  set(QT_HOST_PATH /usr CACHE PATH "The host's Qt, whose tools the cross-build runs")
endif()

# Look for libraries and headers only in the mingw prefixes and in Debian's
# mingw tree, never in the host's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${triplo} ${AGENTE_MINGW_PREFIXO} ${AGENTE_MINGW_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "${AGENTE_MINGW_PREFIXO}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")


set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-executar.sh")
