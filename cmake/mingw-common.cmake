# The compilers and search rules shared by both mingw-w64 toolchain files;
# TESMIRA_MINGW_TRIPLET names the target.
set(CMAKE_C_COMPILER ${TESMIRA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESMIRA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TESMIRA_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TESMIRA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The runtime, the C++ library and the thread library linked in, so that an
# executable or driver needs no DLL of the compiler beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
# Release builds at -O1: they build a sixth quicker than at -O2, and the
# program spends its time waiting on the driver and the network.
set(CMAKE_C_FLAGS_RELEASE_INIT "-O1 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O1 -DNDEBUG")
