# libkova.so exports exactly the functions its public headers declare: every
# KOVA_API declaration in INCLUDE_DIR/kova/*.h is a defined dynamic symbol of
# LIB, and LIB exports nothing else. cmake/kova.map (MAP) lists the same names.
# Every mismatch is reported, then the script fails.
#
#   cmake -DLIB=libkova.so -DINCLUDE_DIR=include -DMAP=cmake/kova.map
#         [-DSKIP_HEADER=name.h] [-DEXTRA_HEADER=path.h] -P check_exports.cmake
#
# SKIP_HEADER and EXTRA_HEADER leave a header out or add one; the tests that
# prove this check fails use them.
cmake_policy(SET CMP0057 NEW)

# The names declared KOVA_API (the name is the first identifier before a "("
# on the declaration's first line).
file(GLOB headers ${INCLUDE_DIR}/kova/*.h)
if(SKIP_HEADER)
  list(FILTER headers EXCLUDE REGEX "/${SKIP_HEADER}$")
endif()
if(EXTRA_HEADER)
  list(APPEND headers ${EXTRA_HEADER})
endif()
set(declared "")
foreach(header ${headers})
  file(STRINGS ${header} lines REGEX "^KOVA_API ")
  foreach(line ${lines})
    if(NOT line MATCHES "([A-Za-z_][A-Za-z0-9_]*)\\(")
      message(FATAL_ERROR "${header}: no function name in: ${line}")
    endif()
    list(APPEND declared ${CMAKE_MATCH_1})
  endforeach()
endforeach()
if(NOT declared)
  message(FATAL_ERROR "no KOVA_API declarations found in ${INCLUDE_DIR}/kova")
endif()

# The defined dynamic symbols, less the ones the linker adds by itself.
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(exported "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-f]+ [A-Za-z] (.+)$")
    set(sym ${CMAKE_MATCH_1})
    if(NOT sym MATCHES "^_(init|fini|edata|end|_bss_start)$")
      list(APPEND exported ${sym})
    endif()
  endif()
endforeach()

# The names of the map's global section (its comments removed).
file(READ ${MAP} map)
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" map "${map}")
if(NOT map MATCHES "global:([^:]*)local:")
  message(FATAL_ERROR "${MAP} has no global: ... local: section")
endif()
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_*]*" mapped "${CMAKE_MATCH_1}")

# Reports the names of `have` that are missing from `want`.
function(report_missing have want what)
  set(missing "")
  foreach(name ${${have}})
    if(NOT name IN_LIST ${want})
      list(APPEND missing ${name})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing " " text)
    message(SEND_ERROR "${what}: ${text}")
  endif()
endfunction()
report_missing(exported declared "exported but not declared in include/kova")
report_missing(declared exported "declared in include/kova but not exported")
report_missing(mapped declared "listed in kova.map but not declared in include/kova")
report_missing(declared mapped "declared in include/kova but not listed in kova.map")

# The PostgreSQL client library is loaded at run time (pg_init), never linked:
# the library must load on a machine without it.
execute_process(COMMAND readelf -d ${LIB} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIB}")
endif()
if(dynamic MATCHES "NEEDED[^\n]*libpq")
  message(FATAL_ERROR "libkova.so links libpq; it must load it at run time")
endif()
