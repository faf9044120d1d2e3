# Fails when libkova.so exports a defined symbol that is not a kova_ entry point,
# or misses one of the entry points every host starts from.
cmake_policy(SET CMP0057 NEW)
set(required kova_v3_new kova_v3_tls kova_version kova_v3_error_text
  # The flat exports for bindings of other languages (kova/kova_ml.h).
  kova_new kova_kill_me kova_connect kova_disconnect kova_is_logined kova_charset_get
  kova_charset_set kova_pg_init kova_table_new kova_load_csv_file kova_user_name
  kova_server_addr_str kova_db_current kova_query kova_affected_rows kova_fetch_fields
  kova_store_result kova_store_result_v2 kova_free_result kova_fetch_ml_fields
  kova_free_fields kova_free_ml_fields
  # Statements on PostgreSQL tables (kova/kova_table.h).
  kova_v3_table_query kova_pg_query_params kova_pg_error_text)
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(bad "")
set(found "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-f]+ ([A-Za-z]) (.+)$")
    set(kind ${CMAKE_MATCH_1})
    set(sym ${CMAKE_MATCH_2})
    if(sym MATCHES "^(kova_|SQL)")
      list(APPEND found ${sym})
    elseif(NOT kind MATCHES "^[AB]$" AND NOT sym MATCHES "^_(init|fini|edata|end|_bss_start)$")
      list(APPEND bad ${sym})
    endif()
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "unexpected exports: ${bad}")
endif()
foreach(sym ${required})
  if(NOT sym IN_LIST found)
    message(FATAL_ERROR "${sym} is not exported")
  endif()
endforeach()

# The PostgreSQL client library is loaded at run time (pg_init), never linked:
# the library must load on a machine without it.
execute_process(COMMAND readelf -d ${LIB} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIB}")
endif()
if(dynamic MATCHES "NEEDED[^\n]*libpq")
  message(FATAL_ERROR "libkova.so links libpq; it must load it at run time")
endif()
