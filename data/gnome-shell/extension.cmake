# Our GNOME Shell extension (focus@vcpbridge), made from data/gnome-shell/
# in the two forms the Shell takes: scripts with init() for 43 and 44, ES
# modules for 45 and later, each from the same shared parts. Both are
# written to the build folder at configure time, with the settings schema
# compiled beside them; the first is installed system-wide, and vcpctl
# carries both, to install the one the running Shell takes for the user.
set(VCPB_GNOME_EXTENSION_UUID focus@vcpbridge)
set(VCPB_GNOME_EXTENSION_DIR ${PROJECT_BINARY_DIR}/gnome-shell)
set(VCPB_GNOME_EXTENSION_SCHEMA org.gnome.shell.extensions.vcpbridge.gschema.xml)
# What a copy of the extension holds, relative to its folder.
set(VCPB_GNOME_EXTENSION_FILES metadata.json extension.js prefs.js schemas/${VCPB_GNOME_EXTENSION_SCHEMA}
  schemas/gschemas.compiled)
set(vcpb_gnome_source ${PROJECT_SOURCE_DIR}/data/gnome-shell)
# The Shell's parts, then the preferences', in the order they use each other.
set(vcpb_gnome_parts focus displays menu keys shell)
set(vcpb_gnome_prefs_parts profile_table rules_page)

find_program(VCPB_GLIB_COMPILE_SCHEMAS glib-compile-schemas)
if(NOT VCPB_GLIB_COMPILE_SCHEMAS)
  message(FATAL_ERROR "glib-compile-schemas (Debian: libglib2.0-bin) makes the GNOME Shell extension's settings")
endif()

foreach(parts SOURCES PREFS)
  set(${parts})
  set(list vcpb_gnome_parts)
  if(parts STREQUAL PREFS)
    set(list vcpb_gnome_prefs_parts)
  endif()
  foreach(part IN LISTS ${list})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vcpb_gnome_source}/${part}.js)
    file(READ ${vcpb_gnome_source}/${part}.js text)
    string(APPEND ${parts} "${text}\n")
  endforeach()
endforeach()
foreach(template legacy.js module.js legacy_prefs.js module_prefs.js metadata.json.in ${VCPB_GNOME_EXTENSION_SCHEMA})
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vcpb_gnome_source}/${template})
endforeach()

foreach(variant legacy module)
  if(variant STREQUAL legacy)
    set(SHELL_VERSIONS "\"43\", \"44\"")
  else()
    set(SHELL_VERSIONS "\"45\", \"46\", \"47\", \"48\", \"49\"")
  endif()
  set(folder ${VCPB_GNOME_EXTENSION_DIR}/${variant})
  configure_file(${vcpb_gnome_source}/${variant}.js ${folder}/extension.js @ONLY)
  configure_file(${vcpb_gnome_source}/${variant}_prefs.js ${folder}/prefs.js @ONLY)
  configure_file(${vcpb_gnome_source}/metadata.json.in ${folder}/metadata.json @ONLY)
  configure_file(${vcpb_gnome_source}/${VCPB_GNOME_EXTENSION_SCHEMA} ${folder}/schemas/${VCPB_GNOME_EXTENSION_SCHEMA}
    COPYONLY)
  execute_process(COMMAND ${VCPB_GLIB_COMPILE_SCHEMAS} --strict ${folder}/schemas RESULT_VARIABLE compiled)
  if(NOT compiled EQUAL 0)
    message(FATAL_ERROR "glib-compile-schemas refused data/gnome-shell/${VCPB_GNOME_EXTENSION_SCHEMA}")
  endif()
endforeach()
unset(SOURCES)
unset(PREFS)
unset(SHELL_VERSIONS)
