# Run by CPack once it has made the .deb (CPACK_POST_BUILD_SCRIPTS): what a
# Debian package holds and CPack does not make. The manual page and the
# changelog compressed (gzip -9n: the same bytes every time), the copyright
# file, the lintian overrides with their reasons, and the ldconfig trigger
# in place of CPack's postinst and postrm that call ldconfig; then the
# md5sums anew and the package built again by dpkg-deb.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  set(doc "${tree}/usr/share/doc/${CPACK_PACKAGE_NAME}")

  execute_process(COMMAND gzip -9n "${tree}/usr/share/man/man1/vcpctl.1" COMMAND_ERROR_IS_FATAL ANY)
  file(COPY_FILE "${CPACK_VCPB_DEBIAN_DIR}/changelog" "${doc}/changelog")
  execute_process(COMMAND gzip -9n "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
  file(COPY_FILE "${CPACK_VCPB_DEBIAN_DIR}/copyright" "${doc}/copyright")
  file(MAKE_DIRECTORY "${tree}/usr/share/lintian/overrides")
  file(COPY_FILE "${CPACK_VCPB_DEBIAN_DIR}/lintian-overrides" "${tree}/usr/share/lintian/overrides/${CPACK_PACKAGE_NAME}")

  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  file(WRITE "${tree}/DEBIAN/triggers" "activate-noawait ldconfig\n")

  # Files 644 and folders 755, whatever the umask of the build was.
  file(GLOB_RECURSE files LIST_DIRECTORIES true "${tree}/usr/*")
  foreach(f IN LISTS files)
    if(IS_SYMLINK "${f}")
      continue()
    elseif(IS_DIRECTORY "${f}")
      file(CHMOD "${f}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    elseif(NOT f MATCHES "/usr/bin/")
      file(CHMOD "${f}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  file(CHMOD "${tree}/DEBIAN/triggers" "${tree}/DEBIAN/control" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

  set(md5sums "")
  file(GLOB_RECURSE files RELATIVE "${tree}" "${tree}/usr/*")
  list(SORT files)
  foreach(f IN LISTS files)
    if(NOT IS_SYMLINK "${tree}/${f}")
      file(MD5 "${tree}/${f}" sum)
      string(APPEND md5sums "${sum}  ${f}\n")
    endif()
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${md5sums}")
  file(CHMOD "${tree}/DEBIAN/md5sums" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
