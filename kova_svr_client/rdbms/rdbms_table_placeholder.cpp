#include "rdbms/rdbms_table_placeholder.h"

int32_t rdbms_table_placeholder_t::field_add(const char*, int32_t, int32_t, int32_t,
                                             int32_t* out_index) {
  if (out_index != nullptr) *out_index = -1;
  return KOVA_ENOSYS;
}

int32_t rdbms_table_placeholder_t::field_add_ref(const char*, int32_t, int32_t, int32_t,
                                                 int32_t* out_index) {
  if (out_index != nullptr) *out_index = -1;
  return KOVA_ENOSYS;
}

const char* rdbms_table_placeholder_t::get_string(int32_t, int32_t* out_len) {
  if (out_len != nullptr) *out_len = 0;
  return nullptr;
}
