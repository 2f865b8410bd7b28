# The SYNC20.dll import library is made without leaving anything in the
# temporary folder: dlltool, run as the build runs it, with TMPDIR pointing at
# a fresh folder that must stay empty.
#   cmake -DDLLTOOL=... -DDEF=... -DSCRIPT=make-import-library.cmake -P this
set(base "$ENV{TMPDIR}")
if(base STREQUAL "")
  set(base /tmp)
endif()
string(RANDOM LENGTH 12 unique)
set(WORK "${base}/morvatch-implib-test-${unique}")
if(EXISTS "${WORK}")
  message(FATAL_ERROR "${WORK} exists already")
endif()
file(MAKE_DIRECTORY "${WORK}/tmp")
set(ENV{TMPDIR} "${WORK}/tmp")
execute_process(COMMAND "${CMAKE_COMMAND}" -DDLLTOOL=${DLLTOOL} -DDEF=${DEF}
                        -DOUT=${WORK}/libsync20.a -P "${SCRIPT}"
  RESULT_VARIABLE result)
file(GLOB left "${WORK}/tmp/*")
file(GLOB beside "${WORK}/*")
file(REMOVE_RECURSE "${WORK}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "making the import library failed: ${result}")
endif()
if(left)
  message(FATAL_ERROR "left in the temporary folder: ${left}")
endif()
if(NOT beside STREQUAL "${WORK}/libsync20.a;${WORK}/tmp" AND NOT beside STREQUAL "${WORK}/tmp;${WORK}/libsync20.a")
  message(FATAL_ERROR "expected only the library beside the temporary folder: ${beside}")
endif()
