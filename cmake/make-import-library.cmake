# Makes an import library from a module-definition file with dlltool:
#   cmake -DDLLTOOL=... -DDEF=file.def -DOUT=lib.a -P make-import-library.cmake
#
# dlltool runs the assembler twice and leaves, for each run, an empty file
# named ccXXXXXX in the temporary folder that it never removes. So it runs
# here with a temporary folder of its own beside the library, removed after.
foreach(var DLLTOOL DEF OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make-import-library.cmake needs -D${var}=...")
  endif()
endforeach()

get_filename_component(out_dir "${OUT}" DIRECTORY)
get_filename_component(out_name "${OUT}" NAME)
set(scratch "${out_dir}/${out_name}.tmp")
file(REMOVE_RECURSE "${scratch}")
file(MAKE_DIRECTORY "${scratch}")
set(ENV{TMPDIR} "${scratch}")
# dlltool also writes its assembler files into the current folder.
execute_process(COMMAND "${DLLTOOL}" -d "${DEF}" -l "${OUT}"
  WORKING_DIRECTORY "${scratch}"
  RESULT_VARIABLE result)
file(REMOVE_RECURSE "${scratch}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dlltool failed (${result}) making ${OUT} from ${DEF}")
endif()
