// The ODBC entry points of libkova.so: the sixty call-level functions that
// give the library the shape of an ODBC driver (declared for hosts in
// kova/kova_odbc.h). None is implemented: each returns -1 (SQL_ERROR) at
// once, reads and writes none of its arguments and calls nothing, so a
// driver manager that loads the library by mistake gets a plain refusal and
// no handle, and no call can ever depend on another.
//
// Thread-safety: the functions have no state; any thread may call them.
#ifndef KOVA_KOVA_ODBC_H_INNER_
#define KOVA_KOVA_ODBC_H_INNER_

#include "kova/kova_odbc.h"

#endif  // KOVA_KOVA_ODBC_H_INNER_
