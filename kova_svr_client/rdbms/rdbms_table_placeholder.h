// Tables of the kinds "mysql" and "odbc": placeholders that let a host write
// code against these kinds already. They connect to nothing, hold no fields
// or rows, log nothing, and answer every operation with a fixed result: open,
// query, cursor_next, cursor_reset and every change 40; no fields, no rows,
// every value null. They differ only in the kind they report (5 and 6).
//
// Thread-safety: no state; a table belongs to one thread at a time.
#ifndef KOVA_RDBMS_TABLE_PLACEHOLDER_H_
#define KOVA_RDBMS_TABLE_PLACEHOLDER_H_

#include <cstdint>

#include "rdbms/rdbms_table_readonly.h"

class rdbms_table_placeholder_t : public rdbms_table_readonly_t {
 public:
  int32_t open(const char*) override { return KOVA_ENOSYS; }
  int32_t query(const char*, int32_t) override { return KOVA_ENOSYS; }
  int32_t field_count() override { return 0; }
  const kova_v3_field_t* field_get(int32_t) override { return nullptr; }
  const kova_v3_field_t* field_find(const char*) override { return nullptr; }
  int32_t cursor_next() override { return KOVA_ENOSYS; }
  int32_t cursor_reset() override { return KOVA_ENOSYS; }
  void clear(int32_t, int32_t) override {}
  int64_t row_count() override { return 0; }
  int32_t is_null(int32_t) override { return 1; }
  const uint8_t* get_bool(int32_t) override { return nullptr; }
  const int32_t* get_int(int32_t) override { return nullptr; }
  const int64_t* get_int64(int32_t) override { return nullptr; }
  const int64_t* get_datetime_ms(int32_t) override { return nullptr; }
  const float* get_float(int32_t) override { return nullptr; }
  const double* get_double(int32_t) override { return nullptr; }
  // A string's length is 0 with every null value.
  const char* get_string(int32_t, int32_t* out_len) override;
};

class rdbms_table_mysql_t final : public rdbms_table_placeholder_t {
 public:
  int32_t implement_type() override { return KOVA_READER_MYSQL; }
};

class rdbms_table_odbc_t final : public rdbms_table_placeholder_t {
 public:
  int32_t implement_type() override { return KOVA_READER_ODBC; }
};

#endif  // KOVA_RDBMS_TABLE_PLACEHOLDER_H_
