# The Wayland clients of the desktop tests and benchmarks: a window of
# xdg-shell (from wayland-protocols, its client code made by
# wayland-scanner) as a small library, and wl_app, an application made of
# one. Included by tests/linux_desktop and bench; made once.
include_guard(GLOBAL)
find_program(VCPB_WAYLAND_SCANNER wayland-scanner REQUIRED)
find_library(VCPB_TEST_WAYLAND_CLIENT wayland-client REQUIRED)
find_path(VCPB_WAYLAND_PROTOCOLS xdg-shell/xdg-shell.xml PATHS /usr/share/wayland-protocols/stable REQUIRED NO_DEFAULT_PATH)
set(xdg_shell_xml ${VCPB_WAYLAND_PROTOCOLS}/xdg-shell/xdg-shell.xml)
set(xdg_shell_out ${PROJECT_BINARY_DIR}/protocols)
add_custom_command(
  OUTPUT ${xdg_shell_out}/xdg-shell-client-protocol.h ${xdg_shell_out}/xdg-shell-protocol.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${xdg_shell_out}
  COMMAND ${VCPB_WAYLAND_SCANNER} client-header ${xdg_shell_xml} ${xdg_shell_out}/xdg-shell-client-protocol.h
  COMMAND ${VCPB_WAYLAND_SCANNER} private-code ${xdg_shell_xml} ${xdg_shell_out}/xdg-shell-protocol.c
  DEPENDS ${xdg_shell_xml})
add_library(vcpbridge_wl_window STATIC ${CMAKE_CURRENT_LIST_DIR}/wl_window.c ${xdg_shell_out}/xdg-shell-protocol.c
  ${xdg_shell_out}/xdg-shell-client-protocol.h)
target_include_directories(vcpbridge_wl_window PRIVATE ${xdg_shell_out} PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vcpbridge_wl_window PUBLIC ${VCPB_TEST_WAYLAND_CLIENT})
add_executable(vcpbridge_wl_app ${CMAKE_CURRENT_LIST_DIR}/wl_app.c)
target_link_libraries(vcpbridge_wl_app PRIVATE vcpbridge_wl_window)

