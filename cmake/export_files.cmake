# Writes the files the linkers need from the one list of exports,
# src/exports/export_list.h:
#   vcpbridge.def         the DLL's export table: "name" or "name = symbol",
#                         symbols as the linker sees C functions (without
#                         the leading underscore of 32-bit Windows)
#   vcpbridge_import.def  the same for dlltool's import library, with the
#                         decorated names turned round ("symbol == name"),
#                         so that a host's compiler's symbol for a stdcall
#                         function binds the decorated export
#   libvcpbridge.map      the shared library's version script: the exports'
#                         C names and the native-only interfaces, nothing else
#
#   cmake -DLIST=export_list.h -DOUT=dir [-DSTDCALL_DECORATION=ON|OFF]
#         [-DEXTRA_GLOBALS="vcpbsim_*;..."] -P export_files.cmake
#
# STDCALL_DECORATION (ON for 32-bit x86): stdcall symbols carry @bytes.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED STDCALL_DECORATION)
  set(STDCALL_DECORATION ON)
endif()

file(STRINGS "${LIST}" lines REGEX "^VCPB_(EXPORT|ALIAS)\\(")
set(rows "")
set(aliases "")
foreach(line IN LISTS lines)
  if(line MATCHES "^VCPB_EXPORT\\(([A-Za-z0-9_]+), *\"([^\"]+)\", *([0-9]+), *([A-Z]+), *([A-Z_0-9]+)\\)")
    list(APPEND rows "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}|${CMAKE_MATCH_3}|${CMAKE_MATCH_4}")
  elseif(line MATCHES "^VCPB_ALIAS\\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\\)")
    set(alias_of_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  else()
    message(FATAL_ERROR "export_files.cmake: cannot read this line of ${LIST}:\n${line}")
  endif()
endforeach()
list(LENGTH rows row_count)
if(row_count EQUAL 0)
  message(FATAL_ERROR "export_files.cmake: no exports in ${LIST}")
endif()

set(header "; Made at build time from src/exports/export_list.h; do not edit.\nLIBRARY vcpbridge.dll\nEXPORTS\n")
set(def "${header}")
set(import_def "${header}")
set(globals "")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 c_name)
  list(GET fields 1 windows_name)
  list(GET fields 2 args)
  list(GET fields 3 convention)
  string(APPEND globals "    ${c_name};\n")
  if(DEFINED alias_of_${c_name})
    set(entry "${windows_name} = ${alias_of_${c_name}}")
    set(import_entry "${entry}")
  elseif(convention STREQUAL "STDCALL")
    set(symbol "${c_name}")
    if(STDCALL_DECORATION)
      math(EXPR bytes "4 * ${args}")
      set(symbol "${c_name}@${bytes}")
    endif()
    set(entry "${windows_name} = ${symbol}")
    set(import_entry "${symbol} == ${windows_name}")
  elseif(NOT windows_name STREQUAL c_name)
    set(entry "${windows_name} = ${c_name}")
    set(import_entry "${entry}")
  else()
    set(entry "${c_name}")
    set(import_entry "${entry}")
  endif()
  string(APPEND def "    ${entry}\n")
  string(APPEND import_def "    ${import_entry}\n")
endforeach()

foreach(pattern IN LISTS EXTRA_GLOBALS)
  string(APPEND globals "    ${pattern};\n")
endforeach()
set(map "/* Made at build time from src/exports/export_list.h; do not edit. */\n{\n  global:\n${globals}  local: *;\n};\n")

# Written only when changed, so that a rebuild links only when the list did.
foreach(pair "vcpbridge.def|def" "vcpbridge_import.def|import_def" "libvcpbridge.map|map")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 file)
  list(GET pair 1 var)
  file(WRITE "${OUT}/${file}.new" "${${var}}")
  file(COPY_FILE "${OUT}/${file}.new" "${OUT}/${file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}/${file}.new")
endforeach()
