# vcpctl's readers of its own files (worlds, scripts, profile tables) with
# their limits and checks, and the one way the tools replace a file
# (atomic_file.h), apart from the tool so that the loader's fuzz target
# links the same code. vcpctl.exe has only the profile table's part:
# worlds and scripts are the simulated platform's.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../readers/parsers.cmake)

# nlohmann/json through a directory that holds only it (a cross compiler
# must not search /usr/include as a whole).
find_path(VCPCTL_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(VCPCTL_LOADER_THIRD_PARTY ${PROJECT_BINARY_DIR}/vcpctl_loader_third_party)
file(MAKE_DIRECTORY ${VCPCTL_LOADER_THIRD_PARTY})
file(CREATE_LINK ${VCPCTL_JSON_DIR}/nlohmann ${VCPCTL_LOADER_THIRD_PARTY}/nlohmann SYMBOLIC)

add_library(vcpctl_loader STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../base/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/atomic_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profile_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_file.cpp)
target_include_directories(vcpctl_loader PUBLIC ${VCPCTL_SOURCE_DIR})
target_include_directories(vcpctl_loader SYSTEM PUBLIC ${VCPCTL_LOADER_THIRD_PARTY})
target_link_libraries(vcpctl_loader PUBLIC vcpctl_parsers vcpb_common PRIVATE vcpb_warnings)
if(WIN32)
  target_include_directories(vcpctl_loader PUBLIC ${PROJECT_SOURCE_DIR}/include)
else()
  # The simulated world is built from JSON by the loader.
  target_sources(vcpctl_loader PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/world_loader.cpp ${CMAKE_CURRENT_LIST_DIR}/world_monitors.cpp)
  target_link_libraries(vcpctl_loader PUBLIC vcpbridge_core)
endif()
