/*
 * Gives every placeholder string a null text and length 0.
 */
#include "rdbms/rdbms_table_placeholder.h"

const char* rdbms_table_placeholder_t::get_string(int32_t, int32_t* out_len) {
  if (out_len != nullptr) *out_len = 0;
  return nullptr;
}
