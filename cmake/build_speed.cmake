# What makes a build cheaper without changing what it builds: a compiler
# cache where one is installed, a faster linker for native builds, and, on
# request, unity builds (several sources of a target compiled as one, which
# spares parsing the same headers — gtest, CLI11, nlohmann/json, the C++
# library — again for every file).
include_guard(GLOBAL)

# ccache, unless the builder chose a launcher: a rebuild of what was built
# before on this machine (another preset, another clone) is a cache hit.
option(VCPB_CCACHE "Compile through ccache when it is installed" ON)
if(VCPB_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(VCPB_CCACHE_PROGRAM ccache)
  if(VCPB_CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${VCPB_CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${VCPB_CCACHE_PROGRAM})
  endif()
endif()

# mold, else lld, for native links: the test programs carry the static
# library and debug information, and GNU ld spends most of a relink on them.
# The cross builds keep their toolchain's linker.
option(VCPB_FAST_LINKER "Link native builds with mold or lld when the compiler takes it" ON)
if(VCPB_FAST_LINKER AND NOT CMAKE_CROSSCOMPILING AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(CheckLinkerFlag)
  foreach(linker mold lld)
    check_linker_flag(CXX -fuse-ld=${linker} VCPB_LINKER_${linker})
    if(VCPB_LINKER_${linker})
      add_link_options(-fuse-ld=${linker})
      break()
    endif()
  endforeach()
endif()

# Unity builds, for the builds that CI makes besides dev (which compiles
# every file alone, so that each includes what it uses). A source whose
# file-local names meet another's in one unity file is marked
# SKIP_UNITY_BUILD_INCLUSION where it is listed.
option(VCPB_UNITY_BUILD "Compile each target's sources in batches (faster full builds)" OFF)
if(VCPB_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
  # gtest fixtures in anonymous namespaces become bases of classes in an
  # #included file, which GCC warns of; harmless within one unity file.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endif()
