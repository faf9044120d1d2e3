# The library's layers, each one static library, lowest first. A layer links
# only layers below it, and its headers are reachable only through the include
# root that it publishes to the layers (and programs) that link it; so an
# include that runs the wrong way (a lower layer naming a higher layer's
# header) fails to compile with "No such file or directory".
#
# Headers keep their spelling ("gux/gux_log.h", "sql/kova_reader.h"): a
# layer's include root is a folder of the build tree holding links to just
# that layer's headers, laid out as they lie below src/ or kova_svr_client/.
# Folders that belong to one layer whole are linked as folders (new headers
# need no edit); sql/ and client/ are shared by several layers and are
# linked header by header.

set(KOVA_LAYER_ROOTS ${PROJECT_BINARY_DIR}/layers)
set(KOVA_LAYERS "")

# kova_layer(NAME
#   SOURCES  <.cpp files>
#   FOLDERS  <folder relative to the source tree>=<name below the root> ...
#   HEADERS  <header relative to kova_svr_client/> ...
#   INCLUDES <source-tree folders added as they are>
#   LAYERS   <lower layers it uses>
#   LIBS     <outside libraries>)
function(kova_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;FOLDERS;HEADERS;INCLUDES;LAYERS;LIBS" ${ARGN})
  set(root ${KOVA_LAYER_ROOTS}/${name})
  file(REMOVE_RECURSE ${root})
  foreach(pair ${L_FOLDERS})
    string(REPLACE "=" ";" parts ${pair})
    list(GET parts 0 folder)
    list(GET parts 1 link)
    get_filename_component(parent ${root}/${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${link} SYMBOLIC)
  endforeach()
  foreach(header ${L_HEADERS})
    get_filename_component(dir ${root}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/kova_svr_client/${header} ${root}/${header} SYMBOLIC)
  endforeach()
  file(MAKE_DIRECTORY ${root})

  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${root} ${L_INCLUDES} ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(${name} PRIVATE KOVA_BUILDING_LIBRARY)
  target_link_libraries(${name} PUBLIC ${L_LAYERS} ${L_LIBS})
  if(KOVA_FUZZ)
    # The fuzz tree instruments the library for coverage; the fuzz targets
    # link the layers they test.
    target_compile_options(${name} PRIVATE
      -fsanitize=fuzzer-no-link,${KOVA_FUZZ_SANITIZE} ${KOVA_FUZZ_FLAGS})
  endif()
  set(KOVA_LAYERS ${KOVA_LAYERS} ${name} PARENT_SCOPE)
endfunction()

set(KOVA_FUZZ_SANITIZE address,undefined)
# Rows are packed without padding (see the root CMakeLists.txt), so alignment
# checks stay off here as in the sanitizer build.
set(KOVA_FUZZ_FLAGS -fno-omit-frame-pointer -fno-sanitize-recover=all -fno-sanitize=alignment)

set(C ${PROJECT_SOURCE_DIR}/kova_svr_client)

# Support library: logging, time, strings, files, threads, sockets, the value
# stream, the packet frame and the protocol format, per-thread scratch, block
# storage, the block compression context, the text parser and the profiler.
file(GLOB KOVA_SUPPORT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/gux/*.cpp
     ${PROJECT_SOURCE_DIR}/src/block/*.cpp ${PROJECT_SOURCE_DIR}/src/parser/*.cpp
     ${PROJECT_SOURCE_DIR}/src/profiler/*.cpp)
kova_layer(kova_support
  SOURCES ${KOVA_SUPPORT_SOURCES}
  FOLDERS src/gux=gux src/block=block src/parser=parser src/profiler=profiler
  INCLUDES ${PROJECT_SOURCE_DIR}/support/include_inner
  LIBS Threads::Threads ZLIB::ZLIB Snappy::snappy ${CMAKE_DL_LIBS})

# Column codecs: the column stream frame and one codec per type.
file(GLOB KOVA_CODEC_SOURCES CONFIGURE_DEPENDS ${C}/compr/*.cpp)
kova_layer(kova_codec
  SOURCES ${KOVA_CODEC_SOURCES}
  FOLDERS kova_svr_client/compr=compr
  LAYERS kova_support)

# Data-type catalogue (whose records carry the codecs' entry points) and the
# table base with its handle functions.
kova_layer(kova_catalog
  SOURCES ${C}/sql/data_type_table.cpp ${C}/sql/kova_reader.cpp ${C}/sql/kova_reader_api.cpp
  HEADERS sql/data_type_table.h sql/kova_reader.h sql/kova_reader_api.h sql/kova_row_view.h
          sql/kova_row_codec.h
  LAYERS kova_codec kova_support)

# Local tables.
file(GLOB KOVA_TABLE_LOCAL_SOURCES CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/src/kova_table_local/*.cpp)
kova_layer(kova_table_local
  SOURCES ${KOVA_TABLE_LOCAL_SOURCES}
  FOLDERS src/kova_table_local=kova_table_local
  LAYERS kova_catalog kova_support)

# Built-in self tests of local tables and codecs (run by the handle's test).
file(GLOB KOVA_SELFCHECK_SOURCES CONFIGURE_DEPENDS ${C}/selfcheck/*.cpp)
kova_layer(kova_selfcheck
  SOURCES ${KOVA_SELFCHECK_SOURCES}
  FOLDERS kova_svr_client/selfcheck=selfcheck
  LAYERS kova_table_local kova_catalog kova_codec kova_support)

# Server session: connection settings and login, per-thread client data,
# connections, the request/response exchange.
kova_layer(kova_session
  SOURCES ${C}/client/kova_global.cpp ${C}/client/kova_thread_data.cpp
          ${C}/client/kova_cli_net_conn.cpp ${C}/client/kova_cli_protocol.cpp
  HEADERS client/kova_global.h client/kova_thread_data.h client/kova_cli_net_conn.h
          client/kova_cli_protocol.h
  LAYERS kova_support)

# SQL queries and their result tables.
kova_layer(kova_sql
  SOURCES ${C}/sql/kova_cli_sql.cpp
  HEADERS sql/kova_cli_sql.h
  LAYERS kova_session kova_table_local kova_catalog kova_codec kova_support)

# Tables over other database systems: PostgreSQL (its client library loaded
# at run time) and the placeholders of the kinds not offered yet.
file(GLOB KOVA_RDBMS_SOURCES CONFIGURE_DEPENDS ${C}/rdbms/*.cpp)
kova_layer(kova_rdbms
  SOURCES ${KOVA_RDBMS_SOURCES}
  FOLDERS kova_svr_client/rdbms=rdbms
  LAYERS kova_catalog kova_codec kova_support)

# The client object (with its real-time point operations and CSV import) and
# the exported entry points, with the flat exports for bindings of other
# languages and the ODBC entry points (each refuses); the tools table handed
# to hosts in every handle; the TPCx-IoT blob codec (internal).
kova_layer(kova_client
  SOURCES ${C}/client/kova_cli.cpp ${C}/client/kova_cli_rt.cpp ${C}/client/kova_cli_csv.cpp
          ${C}/client/kova_client.cpp ${C}/client/kova_cli_blob.cpp ${C}/client/kova_odbc.cpp
          ${C}/client/kova_tools.cpp
          ${C}/kova_multi_language_support/kova_ml.cpp
          ${C}/kova_multi_language_support/kova_ml_result.cpp
  HEADERS client/kova_cli.h client/kova_cli_rt.h client/kova_cli_csv.h client/kova_client.h
          client/kova_cli_blob.h client/kova_odbc.h client/kova_tools.h
  FOLDERS kova_svr_client/kova_multi_language_support=kova_multi_language_support
  LAYERS kova_sql kova_rdbms kova_selfcheck kova_session kova_table_local kova_catalog
         kova_codec kova_support)

# Every source of the library must belong to a layer.
file(GLOB_RECURSE KOVA_ALL_SOURCES CONFIGURE_DEPENDS ${C}/*.cpp ${PROJECT_SOURCE_DIR}/src/*.cpp)
set(KOVA_LAYERED "")
foreach(layer ${KOVA_LAYERS})
  get_target_property(srcs ${layer} SOURCES)
  list(APPEND KOVA_LAYERED ${srcs})
endforeach()
foreach(src ${KOVA_ALL_SOURCES})
  if(NOT src IN_LIST KOVA_LAYERED)
    message(FATAL_ERROR "${src} belongs to no layer (cmake/kova_layers.cmake)")
  endif()
endforeach()
unset(C)
