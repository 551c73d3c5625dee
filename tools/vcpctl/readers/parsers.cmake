# vcpctl's readers of what monitors say, apart from the tool so that its
# tests and the fuzz target link the same code: the capabilities-string
# reader, the MCCS table of names, and the monitor identity with the PNP ID
# list (over the project's EDID reader); and gsettings' lists. Plain C++,
# no library and no platform.
include_guard(GLOBAL)

add_library(vcpctl_parsers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/capabilities_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mccs_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/monitor_identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gsettings_list.cpp)
# Included as "readers/...", from the tool's folder.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH VCPCTL_SOURCE_DIR)
target_include_directories(vcpctl_parsers PUBLIC ${VCPCTL_SOURCE_DIR})
target_link_libraries(vcpctl_parsers PUBLIC vcpb_edid PRIVATE vcpb_warnings)
