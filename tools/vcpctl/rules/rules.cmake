# The rule engine's core: the rule file (read with toml++), the sun, the
# schedule, the engine, and vcpctl's selectors that rules name monitors by.
# No platform, no library call: the rules' tests, the fuzz target and
# rules simulate run it as it is; vcpctl watch and the service host it.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../files/loader.cmake)

# toml++'s headers, from Debian's libtomlplusplus-dev. Its implementation
# is compiled into the core (toml_impl.cpp) with the settings below, which
# every file that includes the header must share.
find_path(VCPCTL_TOML_DIR toml++/toml.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)

add_library(vcpctl_rules_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/toml_impl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rule_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/features.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sun.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/schedule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/monitors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../commands/selector.cpp)
target_include_directories(vcpctl_rules_core SYSTEM PUBLIC ${VCPCTL_TOML_DIR})
# Arrays and inline tables nested deeper than the file's own shapes are
# refused by the parser itself, before it recurses into them.
target_compile_definitions(vcpctl_rules_core PUBLIC TOML_HEADER_ONLY=0 TOML_MAX_NESTED_VALUES=16
  TOML_ENABLE_FORMATTERS=0)
target_link_libraries(vcpctl_rules_core PUBLIC vcpctl_loader vcpctl_parsers PRIVATE vcpb_warnings)
