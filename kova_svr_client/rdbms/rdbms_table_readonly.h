// rdbms_table_readonly_t: the base of the tables over other database systems,
// which a host reads but never writes through kova. It answers every
// operation that adds fields or rows or writes values with 40, and the
// editing, time-key and row-storage questions with "none".
//
// Thread-safety: no state of its own; a table belongs to one thread at a time.
#ifndef KOVA_RDBMS_TABLE_READONLY_H_
#define KOVA_RDBMS_TABLE_READONLY_H_

#include <cstdint>

#include "sql/kova_reader.h"

class rdbms_table_readonly_t : public kova_reader_t {
 public:
  // *out_index (may be null) is -1.
  int32_t field_add(const char*, int32_t, int32_t, int32_t, int32_t* out_index) override {
    if (out_index != nullptr) *out_index = -1;
    return KOVA_ENOSYS;
  }
  int32_t field_add_ref(const char*, int32_t, int32_t, int32_t, int32_t* out_index) override {
    if (out_index != nullptr) *out_index = -1;
    return KOVA_ENOSYS;
  }
  void* get_pointer(int32_t) override { return nullptr; }
  int32_t row_add() override { return KOVA_ENOSYS; }
  int32_t set_null(int32_t) override { return KOVA_ENOSYS; }
  int32_t set_bool(int32_t, bool) override { return KOVA_ENOSYS; }
  int32_t set_int(int32_t, int32_t) override { return KOVA_ENOSYS; }
  int32_t set_int64(int32_t, int64_t) override { return KOVA_ENOSYS; }
  int32_t set_datetime_ms(int32_t, int64_t) override { return KOVA_ENOSYS; }
  int32_t set_float(int32_t, float) override { return KOVA_ENOSYS; }
  int32_t set_double(int32_t, double) override { return KOVA_ENOSYS; }
  int32_t set_string(int32_t, const char*, int32_t) override { return KOVA_ENOSYS; }
  int32_t set_pointer(int32_t, const void*) override { return KOVA_ENOSYS; }
  int32_t row_add_commit() override { return KOVA_ENOSYS; }
  int32_t editing_mode_get() override { return 0; }
  void editing_mode_set(int32_t) override {}
  void has_timestamp_field(int32_t) override {}
  int32_t has_timestamp_field() override { return 0; }
};

#endif  // KOVA_RDBMS_TABLE_READONLY_H_
