# Cross-builds the 64-bit Windows DLL with Debian's mingw-w64 x86_64
# toolchain. The win32 thread-model compilers are named explicitly: they need
# no threading runtime DLL, whatever the system's default alternative is.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VCPB_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VCPB_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${VCPB_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${VCPB_MINGW_TRIPLE}-windres)
set(CMAKE_ASM_COMPILER ${VCPB_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_DLLTOOL ${VCPB_MINGW_TRIPLE}-dlltool)
set(VCPB_MINGW_OBJDUMP ${VCPB_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${VCPB_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
