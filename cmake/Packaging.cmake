# Installation and the release package.
#
#   native  cmake --install: pdbprep in bin/, libMorvatchWordPlugin.so in lib/
#   win32   cmake --build --preset win32 --target package: a zip holding
#           MorvatchWordPlugin.dll, pdbprep.exe, README.md, INSTALL.txt and
#           docs/design.md (where the README's links look for it)
#
# Only the product goes in: the test programs and the stand-in SYNC20.dll
# the tests load are never installed or packaged.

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
  set(MORVATCH_INSTALL_LIBDIR lib)
  set(MORVATCH_INSTALL_DOCDIR share/doc/MorvatchWordPlugin)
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
# The README links to docs/design.md, so it keeps its folder beside the README.
install(FILES ${CMAKE_SOURCE_DIR}/docs/design.md DESTINATION ${MORVATCH_INSTALL_DOCDIR}/docs
  COMPONENT product)

set(CPACK_PACKAGE_NAME "MorvatchWordPlugin")
set(CPACK_PACKAGE_VENDOR "MorvatchWordPlugin")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Sync host plug-in that prepares Palm databases before they are sent, and pdbprep")
if(WIN32)
  set(CPACK_SYSTEM_NAME "win32")
else()
  set(CPACK_SYSTEM_NAME "linux-${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(CPACK_GENERATOR "ZIP")
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_ALL product)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}")
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/package")
include(CPack)
