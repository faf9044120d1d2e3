/*
 * Implements the local table's rows iterator as a struct of function pointers that
 * kova_table_local_iterator_new fills in. Each operation only moves position.row over the table in
 * it->table, and a caller reads that row through the table's cursor. The end is stored as row -1
 * with position.table set. next asks the table's inner object for the following row, and set can
 * rebind the iterator to another local table given by its handle.
 */
#include "kova_table_local/kova_table_local_rows_iterator.h"

#include <new>

#include "gux/gux_log.h"
#include "kova_table_local/kova_table_local_v2.h"

#define KOVA_LOG_SRC "kova_table_local_rows_iterator"

namespace {

kova_table_local_v2_t* table_of(const kova_table_local_iterator_t* it) {
  return static_cast<kova_table_local_v2_t*>(it->table);
}

void set_end(kova_table_local_iterator_t* it) {
  it->position.table = it->table;
  it->position.row = -1;
}

// A row outside [0, row_count) also counts as the end, so a position left past the current row
// count never reads as a row.
bool at_end(kova_table_local_iterator_t* it) {
  return !it->position.table || it->position.row < 0 ||
         it->position.row >= table_of(it)->row_count();
}

void kova_table_local_iterator_free(kova_table_local_iterator_t* it) { delete it; }

kova_v3_reader* kova_table_local_iterator_parent(kova_table_local_iterator_t* it) {
  if (!it) {
    LOG_ERR("res is NULL");
    return nullptr;
  }
  return table_of(it)->handle();
}

int32_t kova_table_local_iterator_next(kova_table_local_iterator_t* it) {
  if (!it) {
    LOG_ERR("res is NULL");
    return KOVA_EINVAL;
  }
  if (at_end(it)) return KOVA_ENODATA;
  kova_table_local::kova_table_local_inner_t* inner = table_of(it)->inner();
  // A negative result from skip_dead, or a missing inner object, leaves row negative, which at_end
  // then treats as the end.
  const int64_t next = inner ? inner->skip_dead(it->position.row + 1) : -1;
  it->position.row = next;
  return next < 0 ? KOVA_ENODATA : 0;
}

int32_t kova_table_local_iterator_set(kova_table_local_iterator_t* it, int64_t row,
                                      kova_v3_reader* table_handle) {
  if (!it) {
    LOG_ERR("res is NULL");
    return KOVA_EINVAL;
  }
  // A different handle is taken only from a local table: implement_type is checked before the
  // dynamic_cast. On failure the iterator keeps both its table and its position.
  if (table_handle && table_handle != table_of(it)->handle()) {
    kova_reader_t* other = kova_reader_t::from_handle(table_handle);
    const int32_t kind = other ? other->implement_type() : 0;
    auto* local = kind == KOVA_READER_LOCAL ? dynamic_cast<kova_table_local_v2_t*>(other) : nullptr;
    if (!local) {
      LOG_ERR("[implement_type=%d / %d] only support KOVA_READER_LOCAL", kind, KOVA_READER_LOCAL);
      return KOVA_EINVAL;
    }
    it->table = local;
  }
  // Out-of-range rows, such as row 5 on a 5-row table, move the iterator to the end and report no
  // data.
  if (row >= 0 && row < table_of(it)->row_count()) {
    it->position.table = it->table;
    it->position.row = row;
    return 0;
  }
  set_end(it);
  return KOVA_ENODATA;
}

int32_t kova_table_local_iterator_reset(kova_table_local_iterator_t* it) {
  if (!it) {
    LOG_ERR("res is NULL");
    return KOVA_EINVAL;
  }
  if (table_of(it)->row_count() > 0) {
    it->position.table = it->table;
    it->position.row = 0;
    return 0;
  }
  set_end(it);
  return KOVA_ENODATA;
}

}  // namespace

kova_table_local_iterator_t* kova_table_local_iterator_new(kova_table_local_v2_t* table) {
  auto* it = new (std::nothrow) kova_table_local_iterator_t();
  if (!it) {
    LOG_ERR("bad_alloc");
    return nullptr;
  }
  it->free = kova_table_local_iterator_free;
  it->parent = kova_table_local_iterator_parent;
  it->next = kova_table_local_iterator_next;
  it->set = kova_table_local_iterator_set;
  it->reset = kova_table_local_iterator_reset;
  it->table = table;
  // A new iterator answers next with KOVA_ENODATA until reset or set positions it.
  set_end(it);
  return it;
}
