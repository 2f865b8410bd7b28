# Installation and the release package.
#
#   native  cmake --install: pdbprep in bin/, libMorvatchWordPlugin.so in
#           lib/<multiarch>/morvatchwordplugin/ (a plug-in only pdbprep loads,
#           by path: no other program links it, so it has no soname, and the
#           folder is not one the dynamic linker searches), pdbprep's manual
#           page in share/man/man1/;
#           cmake --build --preset native --target package: a Debian package
#           of the same files under /usr
#   win32   cmake --build --preset win32 --target package: a zip holding
#           MorvatchWordPlugin.dll, pdbprep.exe, README.md, INSTALL.txt and
#           docs/design.md (where the README's links look for it)
#
# Only the product goes in: the test programs and the stand-in SYNC20.dll
# the tests load are never installed or packaged. Both packages hold stripped
# copies of the binaries (CPACK_STRIP_FILES); the build tree keeps its
# symbols, which the tests read.

# The DLL's version resource takes its numbers from the project's version.
if(WIN32 AND EXISTS ${CMAKE_SOURCE_DIR}/plugin/version.rc)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/plugin/version.rc PROPERTIES
    COMPILE_DEFINITIONS
    "MORVATCH_VERSION_MAJOR=${PROJECT_VERSION_MAJOR};MORVATCH_VERSION_MINOR=${PROJECT_VERSION_MINOR};MORVATCH_VERSION_PATCH=${PROJECT_VERSION_PATCH}")
endif()

if(WIN32)
  # Everything at the top of the zip: a host takes the DLL, a user pdbprep.
  set(MORVATCH_INSTALL_BINDIR .)
  set(MORVATCH_INSTALL_LIBDIR .)
  set(MORVATCH_INSTALL_DOCDIR .)
else()
  set(MORVATCH_INSTALL_BINDIR bin)
  # MORVATCH_PLUGIN_LIBDIR (top CMakeLists.txt) is where pdbprep looks.
  set(MORVATCH_INSTALL_LIBDIR ${MORVATCH_PLUGIN_LIBDIR})
  # Debian names a package's documentation folder after the package.
  set(MORVATCH_INSTALL_DOCDIR share/doc/morvatchwordplugin)
  set(MORVATCH_INSTALL_MANDIR share/man/man1)
endif()

if(WIN32)
  install(TARGETS MorvatchWordPlugin
    RUNTIME DESTINATION ${MORVATCH_INSTALL_BINDIR} COMPONENT product)
else()
  install(TARGETS MorvatchWordPlugin
    LIBRARY DESTINATION ${MORVATCH_INSTALL_LIBDIR} COMPONENT product)
endif()
if(TARGET pdbprep)
  install(TARGETS pdbprep RUNTIME DESTINATION ${MORVATCH_INSTALL_BINDIR} COMPONENT product)
endif()
set(MORVATCH_DOCS README.md)
if(WIN32)
  list(APPEND MORVATCH_DOCS packaging/INSTALL.txt)
endif()
foreach(doc ${MORVATCH_DOCS})
  if(EXISTS ${CMAKE_SOURCE_DIR}/${doc})
    install(FILES ${CMAKE_SOURCE_DIR}/${doc} DESTINATION ${MORVATCH_INSTALL_DOCDIR}
      COMPONENT product)
  endif()
endforeach()
# The manual page and the changelog go compressed, as man finds the one and
# Debian installs the other; the copyright file as it is.
if(NOT WIN32)
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set(MORVATCH_MANPAGE ${CMAKE_BINARY_DIR}/pdbprep.1.gz)
  add_custom_command(OUTPUT ${MORVATCH_MANPAGE}
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_SOURCE_DIR}/docs/pdbprep.1 > ${MORVATCH_MANPAGE}
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/pdbprep.1
    COMMENT "Compressing pdbprep's manual page")
  set(MORVATCH_CHANGELOG ${CMAKE_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${MORVATCH_CHANGELOG}
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${MORVATCH_CHANGELOG}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
    COMMENT "Compressing the package's changelog")
  add_custom_target(pdbprep_manpage ALL DEPENDS ${MORVATCH_MANPAGE} ${MORVATCH_CHANGELOG})
  install(FILES ${MORVATCH_MANPAGE} DESTINATION ${MORVATCH_INSTALL_MANDIR} COMPONENT product)
  install(FILES ${MORVATCH_CHANGELOG} ${CMAKE_SOURCE_DIR}/packaging/copyright
    DESTINATION ${MORVATCH_INSTALL_DOCDIR} COMPONENT product)
endif()
# The README links to docs/design.md, so it keeps its folder beside the README.
install(FILES ${CMAKE_SOURCE_DIR}/docs/design.md DESTINATION ${MORVATCH_INSTALL_DOCDIR}/docs
  COMPONENT product)

set(CPACK_PACKAGE_NAME "MorvatchWordPlugin")
set(CPACK_PACKAGE_VENDOR "MorvatchWordPlugin")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "prepares Palm databases before a sync host sends them, with pdbprep")
if(WIN32)
  set(CPACK_SYSTEM_NAME "win32")
else()
  set(CPACK_SYSTEM_NAME "linux-${CMAKE_SYSTEM_PROCESSOR}")
endif()
if(WIN32)
  set(CPACK_GENERATOR "ZIP")
else()
  set(CPACK_GENERATOR "DEB")
endif()
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_ALL product)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}")

# The Debian package: /usr/bin/pdbprep, the plug-in in
# /usr/lib/<multiarch>/morvatchwordplugin (where pdbprep looks for it, from
# ../), the manual page, the README, the changelog and the copyright file.
set(CPACK_DEBIAN_PACKAGE_NAME "morvatchwordplugin")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "MorvatchWordPlugin maintainers <maintainers@morvatchwordplugin.invalid>")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "prepares Palm database files before they are sent to a handheld\n pdbprep prepares PalmDOC books (a record size table and bookmark records)\n and titled documents (a title and a flag) in place, as a sync host does\n through the plug-in library, and shows what a database holds.")
# The libraries pdbprep and the plug-in link, as the system's packages name them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/package")
include(CPack)
