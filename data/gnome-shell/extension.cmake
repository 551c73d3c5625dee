# Our GNOME Shell extension (focus@vcpbridge), made from data/gnome-shell/
# in the two forms the Shell takes: a script with init() for 43 and 44, an
# ES module for 45 and later. Both are written to the build folder at
# configure time; the first is installed system-wide, and vcpctl carries
# both, to install the one the running Shell takes for the user.
set(VCPB_GNOME_EXTENSION_UUID focus@vcpbridge)
set(VCPB_GNOME_EXTENSION_DIR ${PROJECT_BINARY_DIR}/gnome-shell)
set(vcpb_gnome_source ${PROJECT_SOURCE_DIR}/data/gnome-shell)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vcpb_gnome_source}/focus.js)
file(READ ${vcpb_gnome_source}/focus.js FOCUS)
foreach(variant legacy module)
  if(variant STREQUAL legacy)
    set(SHELL_VERSIONS "\"43\", \"44\"")
  else()
    set(SHELL_VERSIONS "\"45\", \"46\", \"47\", \"48\", \"49\"")
  endif()
  configure_file(${vcpb_gnome_source}/${variant}.js ${VCPB_GNOME_EXTENSION_DIR}/${variant}/extension.js @ONLY)
  configure_file(${vcpb_gnome_source}/metadata.json.in ${VCPB_GNOME_EXTENSION_DIR}/${variant}/metadata.json @ONLY)
endforeach()
unset(FOCUS)
unset(SHELL_VERSIONS)
