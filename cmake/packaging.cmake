# Installing and packaging, included last by the top-level CMakeLists.txt.
#
# Linux (cmake --install, and the .deb): the shared library, its headers,
# vcpctl and its manual page, the udev rules of data/udev/, the GNOME Shell
# extension of data/gnome-shell/, a CMake package
# (find_package(vcpbridge CONFIG) gives vcpbridge::vcpbridge) and vcpbridge.pc,
# in the GNUInstallDirs places.
# Windows (the zip of each architecture): bin/vcpbridge.dll, vcpctl.exe and
# vcpbridge-tray.exe,
# lib/vcpbridge.lib (MSVC) and lib/libvcpbridge.dll.a (GNU), include/,
# README.md and LICENSE.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
find_package(Python3 COMPONENTS Interpreter)

set(VCPB_INSTALL_TEST_DIR ${PROJECT_BINARY_DIR}/install-test)

if(NOT WIN32)
  install(TARGETS vcpbridge EXPORT vcpbridge-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  # The public headers: the interface, and the native library's own (the
  # foreground watcher's event loop, the display listing, the simulated
  # platform's C interface).
  install(FILES include/vcpbridge.h include/vcpbridge_events.h include/vcpbridge_displays.h include/vcpbsim.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  # udev reads the rules of the package's prefix when that is /usr; a
  # packager elsewhere gives the system's folder (e.g. /usr/lib/udev/rules.d).
  set(VCPB_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING "Where the udev rules go (relative: below the prefix)")
  set(VCPB_UDEV_RULES ${PROJECT_SOURCE_DIR}/data/udev/60-vcpbridge-i2c.rules)
  install(FILES ${VCPB_UDEV_RULES} DESTINATION ${VCPB_UDEV_RULES_DIR})
  # For the tests: each rule the tree must hold.
  set(vcpb_udev_rule_args)
  foreach(rule IN LISTS VCPB_UDEV_RULES)
    list(APPEND vcpb_udev_rule_args --udev-rule ${rule})
  endforeach()

  # The GNOME Shell extension, where the Shell finds extensions of every
  # user: the form for the Shell of this release (vcpctl installs the other
  # for the user where the Shell is newer).
  foreach(file IN LISTS VCPB_GNOME_EXTENSION_FILES)
    get_filename_component(subfolder ${file} DIRECTORY)
    install(FILES ${VCPB_GNOME_EXTENSION_DIR}/legacy/${file}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/gnome-shell/extensions/${VCPB_GNOME_EXTENSION_UUID}/${subfolder})
  endforeach()

  set(vcpb_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vcpbridge)
  install(EXPORT vcpbridge-targets NAMESPACE vcpbridge:: FILE vcpbridgeTargets.cmake DESTINATION ${vcpb_package_dir})
  configure_package_config_file(cmake/vcpbridgeConfig.cmake.in ${PROJECT_BINARY_DIR}/package/vcpbridgeConfig.cmake
    INSTALL_DESTINATION ${vcpb_package_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/vcpbridgeConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/package/vcpbridgeConfig.cmake
    ${PROJECT_BINARY_DIR}/package/vcpbridgeConfigVersion.cmake DESTINATION ${vcpb_package_dir})

  # vcpbridge.pc names the prefix the tree is installed to, which is known
  # only then (cmake --install --prefix, the .deb's /usr): made now but for
  # that, and finished by the install.
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(VCPB_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(VCPB_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  set(VCPB_PC_PREFIX "@VCPB_INSTALLED_PREFIX@")
  configure_file(cmake/vcpbridge.pc.in ${PROJECT_BINARY_DIR}/package/vcpbridge.pc.in @ONLY)
  # Written straight to its place, so that installs side by side (a test's,
  # CPack's) do not share a file of the build folder.
  install(CODE "
    set(VCPB_INSTALLED_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(vcpb_pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/vcpbridge.pc\")
    message(STATUS \"Installing: \${vcpb_pc}\")
    configure_file(\"${PROJECT_BINARY_DIR}/package/vcpbridge.pc.in\" \"\${vcpb_pc}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${vcpb_pc}\")
  ")

  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

  if(VCPB_BUILD_TOOLS)
    install(TARGETS vcpctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # The systemd user unit of the session service (vcpctl serve), also
    # under the name of the unit of earlier releases (vcpctl-watch.service,
    # a link to it), its D-Bus activation file and the introspection data of
    # its interface. The unit and the activation file name the installed
    # vcpctl, known only at install time. systemd reads the units below the
    # prefix only when that is /usr, the session bus its services in
    # share/dbus-1 of the data folders.
    set(VCPB_SYSTEMD_USER_UNIT_DIR lib/systemd/user CACHE STRING
      "Where the systemd user unit goes (relative: below the prefix)")
    set(VCPB_SERVE_UNIT_IN ${PROJECT_SOURCE_DIR}/data/systemd/vcpctl-serve.service.in)
    set(VCPB_ACTIVATION_IN ${PROJECT_SOURCE_DIR}/data/dbus/org.vcpbridge.Displays1.service.in)
    install(CODE "
      set(VCPB_INSTALLED_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
      if(NOT IS_ABSOLUTE \"\${VCPB_INSTALLED_BINDIR}\")
        set(VCPB_INSTALLED_BINDIR \"\${CMAKE_INSTALL_PREFIX}/\${VCPB_INSTALLED_BINDIR}\")
      endif()
      set(vcpb_unit_dir \"${VCPB_SYSTEMD_USER_UNIT_DIR}\")
      if(NOT IS_ABSOLUTE \"\${vcpb_unit_dir}\")
        set(vcpb_unit_dir \"\${CMAKE_INSTALL_PREFIX}/\${vcpb_unit_dir}\")
      endif()
      set(vcpb_services \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/services\")
      foreach(pair \"${VCPB_SERVE_UNIT_IN}|\$ENV{DESTDIR}\${vcpb_unit_dir}/vcpctl-serve.service\"
                   \"${VCPB_ACTIVATION_IN}|\${vcpb_services}/org.vcpbridge.Displays1.service\")
        string(REPLACE \"|\" \";\" pair \"\${pair}\")
        list(GET pair 0 vcpb_in)
        list(GET pair 1 vcpb_out)
        message(STATUS \"Installing: \${vcpb_out}\")
        configure_file(\"\${vcpb_in}\" \"\${vcpb_out}\" @ONLY)
        file(CHMOD \"\${vcpb_out}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${vcpb_out}\")
      endforeach()
      set(vcpb_alias \"\$ENV{DESTDIR}\${vcpb_unit_dir}/vcpctl-watch.service\")
      message(STATUS \"Installing: \${vcpb_alias} -> vcpctl-serve.service\")
      file(REMOVE \"\${vcpb_alias}\")
      file(CREATE_LINK vcpctl-serve.service \"\${vcpb_alias}\" SYMBOLIC)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${vcpb_alias}\")
    ")
    install(FILES ${PROJECT_SOURCE_DIR}/data/dbus/org.vcpbridge.Displays1.xml
      DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces)
    # The manual page, made from the built vcpctl's own dump of its command
    # table (vcpctl __commands), so it follows the commands as they change,
    # and checked against it by a test.
    if(Python3_Interpreter_FOUND)
      set(VCPB_MAN_PAGE ${PROJECT_BINARY_DIR}/vcpctl.1)
      add_custom_command(OUTPUT ${VCPB_MAN_PAGE}
        COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/vcpctl/build/man_page.py write
          --vcpctl $<TARGET_FILE:vcpctl> --output ${VCPB_MAN_PAGE}
        DEPENDS vcpctl ${PROJECT_SOURCE_DIR}/tools/vcpctl/build/man_page.py
        COMMENT "vcpctl.1 from vcpctl __commands"
        VERBATIM)
      add_custom_target(vcpctl_man_page ALL DEPENDS ${VCPB_MAN_PAGE})
      install(FILES ${VCPB_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    else()
      message(WARNING "No Python 3: vcpctl.1 is neither made nor installed")
    endif()
    # Shell completion, where each shell looks for the completions of
    # installed packages: shims that ask vcpctl __complete.
    set(VCPB_COMPLETION_DIR ${PROJECT_SOURCE_DIR}/data/completion)
    install(FILES ${VCPB_COMPLETION_DIR}/vcpctl.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
      RENAME vcpctl)
    install(FILES ${VCPB_COMPLETION_DIR}/_vcpctl DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
    install(FILES ${VCPB_COMPLETION_DIR}/vcpctl.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  endif()
else()
  install(TARGETS vcpbridge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${VCPB_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES include/vcpbridge.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  if(VCPB_BUILD_TOOLS)
    install(TARGETS vcpctl vcpbridge-tray RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  install(FILES README.md LICENSE DESTINATION .)
endif()

# ---- Packages ---------------------------------------------------------------

set(CPACK_PACKAGE_NAME vcpbridge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Monitor and projector control over DDC/CI (VESA MCCS), and vcpctl")
# Whom the package names as its maintainer; a packager gives their own.
set(VCPB_PACKAGE_CONTACT "vcpbridge developers <vcpbridge@example.org>" CACHE STRING "The package's maintainer")
set(CPACK_PACKAGE_CONTACT "${VCPB_PACKAGE_CONTACT}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_SOURCE_GENERATOR "")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME vcpbridge-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME vcpbridge-${PROJECT_VERSION}-win32)
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # Lines of at most 80 columns, as dpkg shows them.
  string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A flat C interface through which a host application selects a display,"
    "writes and reads VCP features, checks the capabilities string and lets the"
    "library switch the display mode with the foreground application; with"
    "vcpctl, its command-line host, with its session service on D-Bus (vcpctl"
    "serve, started by the session bus or a systemd user unit), and the files"
    "to build against it (CMake package, pkg-config).")
  # Stripped; the debug symbols stay out of the package.
  set(CPACK_STRIP_FILES ON)
  set(CPACK_VCPB_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/data/debian)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_finish.cmake)
  # The dependencies are those of the binaries as built (dpkg-shlibdeps).
  # The libraries the Linux desktop loads at run time (X, DRM, Wayland and D-Bus clients,
  # see src/platform/linux/os/libraries.cpp) are invisible to it; without
  # them the watcher and the topology check fail cleanly, so recommended.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxcb1, libxcb-res0, libxcb-randr0, libdrm2, libwayland-client0, libsystemd0, libudev1")
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
endif()
include(CPack)

# ---- Tests ------------------------------------------------------------------

if(VCPB_BUILD_TESTS AND Python3_Interpreter_FOUND)
  if(NOT WIN32)
    # vcpctl.1 says every command, option and exit status of vcpctl __commands.
    if(VCPB_BUILD_TOOLS)
      add_test(NAME vcpctl.man_page
        COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/vcpctl/build/man_page.py check
          --vcpctl $<TARGET_FILE:vcpctl> ${VCPB_MAN_PAGE})
      # vcpctl __complete's answers, and each shell loading its shim and
      # completing commands, options, names, files and the simulated
      # world's displays.
      add_test(NAME vcpctl.completion
        COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/vcpctl/tests/test_completion.py)
      set_tests_properties(vcpctl.completion PROPERTIES
        ENVIRONMENT "VCPCTL=$<TARGET_FILE:vcpctl>;VCPCTL_COMPLETION=${VCPB_COMPLETION_DIR}")
    endif()
    # The installed tree, and a consumer built against it both ways. (Not
    # when the udev rules or the unit go to a folder of the system: the test
    # would write there.)
    if(NOT IS_ABSOLUTE "${VCPB_UDEV_RULES_DIR}" AND NOT IS_ABSOLUTE "${VCPB_SYSTEMD_USER_UNIT_DIR}")
    add_test(NAME install.consumer
      COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/install/check_install.py
        --build ${PROJECT_BINARY_DIR} --scratch ${VCPB_INSTALL_TEST_DIR}/install
        --consumer ${PROJECT_SOURCE_DIR}/tests/install/consumer --version ${PROJECT_VERSION}
        --libdir ${CMAKE_INSTALL_LIBDIR} --udev-rules-dir ${VCPB_UDEV_RULES_DIR}
        --systemd-user-unit-dir ${VCPB_SYSTEMD_USER_UNIT_DIR}
        --c-compiler ${CMAKE_C_COMPILER} "--c-flags=${CMAKE_C_FLAGS}" "--link-flags=${CMAKE_EXE_LINKER_FLAGS}"
        ${vcpb_udev_rule_args})
    set_tests_properties(install.consumer PROPERTIES TIMEOUT 300)
    endif()
    # The .deb: its fields, its contents, installed into a scratch root.
    add_test(NAME package.deb
      COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/install/check_packages.py deb
        --build ${PROJECT_BINARY_DIR} --scratch ${VCPB_INSTALL_TEST_DIR}/deb --version ${PROJECT_VERSION}
        --libdir ${CMAKE_INSTALL_LIBDIR} --udev-rules-dir ${VCPB_UDEV_RULES_DIR}
        --systemd-user-unit-dir ${VCPB_SYSTEMD_USER_UNIT_DIR}
        ${vcpb_udev_rule_args})
    set_tests_properties(package.deb PROPERTIES TIMEOUT 300)
  else()
    # The zip: its contents, and vcpctl.exe run from it under Wine (in the
    # prefix and with the runner of tests/win32, its "wine" fixture).
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(VCPB_WIN win64)
      set(VCPB_ARCH x64)
    else()
      set(VCPB_WIN win32)
      set(VCPB_ARCH x86)
    endif()
    set(VCPB_WINE_RUN ${PROJECT_SOURCE_DIR}/tests/win32/run_under_wine.sh)
    set(VCPB_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
    add_test(NAME ${VCPB_WIN}.package_zip
      COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/install/check_packages.py zip
        --build ${PROJECT_BINARY_DIR} --scratch ${VCPB_INSTALL_TEST_DIR}/zip --version ${PROJECT_VERSION}
        --arch ${VCPB_ARCH} --wine-run "${VCPB_WINE_RUN} ${VCPB_WINEPREFIX}")
    set_tests_properties(${VCPB_WIN}.package_zip PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
  endif()
endif()
