# Fails when a library source includes a header of its own tree without its
# folder ("kova_cli_sql.h" instead of "sql/kova_cli_sql.h"). Such an include
# is found beside the including file, past the layer include roots, so it
# could run the wrong way unnoticed. The shared internal headers of
# support/include_inner are the one folder named bare.
cmake_policy(SET CMP0057 NEW)
file(GLOB_RECURSE files ${SRC}/src/*.h ${SRC}/src/*.cpp ${SRC}/kova_svr_client/*.h
     ${SRC}/kova_svr_client/*.cpp)
file(GLOB inner RELATIVE ${SRC}/support/include_inner ${SRC}/support/include_inner/*.h)
set(bad "")
foreach(f ${files})
  file(STRINGS ${f} lines REGEX "^#include \"[^\"/]+\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" name "${line}")
    if(NOT name IN_LIST inner)
      list(APPEND bad "${f}: ${name}")
    endif()
  endforeach()
endforeach()
if(bad)
  string(REPLACE ";" "\n  " bad "${bad}")
  message(FATAL_ERROR "includes without their folder:\n  ${bad}")
endif()
