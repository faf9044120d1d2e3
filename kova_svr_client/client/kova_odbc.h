// The ODBC entry points of libkova.so: the sixty call-level functions that
// give the library the shape of an ODBC driver (declared for hosts in
// kova/kova_odbc.h). None is implemented: each returns -1 (SQL_ERROR) at
// once, reads and writes none of its arguments and calls nothing, so a
// driver manager or client that loads the library gets a plain refusal and
// no handle, and no call depends on another.
//
// Thread-safety: the functions have no state; any thread may call them.
#ifndef KOVA_CLIENT_KOVA_ODBC_H_
#define KOVA_CLIENT_KOVA_ODBC_H_

#include "kova/kova_odbc.h"

#endif  // KOVA_CLIENT_KOVA_ODBC_H_
