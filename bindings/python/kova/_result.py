"""The result of a query, read from the library into Python values.

After a successful query the columns come from kova_fetch_ml_fields and the
rows from one kova_store_result_v2 set, which is converted whole into tuples
and released before the call returns: nothing the library owns outlives it,
and the rows stay valid whatever runs next.

Values: bool, int (int and int64 columns), float (float and double), str
(decoded with the connection's character set), datetime.datetime aware in
UTC (datetime columns, milliseconds since 1970 UTC); a null entry (binary and
pointer columns) is None.

The caller holds the connection's lock: a handle and its result belong to one
thread at a time.
"""

import ctypes
import datetime

from . import _native
from .exceptions import DataError, InternalError, OperationalError
from .types import DataType, display_size, type_code

_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)


class Column:
    """One column: its name and its description tuple."""

    __slots__ = ("name", "data_type", "description")

    def __init__(self, name, field):
        self.name = name
        self.data_type = field.data_type
        self.description = (
            name,
            type_code(field.data_type),
            display_size(field.data_type, field.show_length),
            field.length,
            None,
            None,
            bool(field.nullable),
        )


def read_columns(lib, ml, codec):
    """The columns of the last result, or None when it has no result table
    (a statement without result columns)."""
    if not lib.kova_store_result(ml):
        return None
    count = ctypes.c_uint32(0)
    fields = lib.kova_fetch_ml_fields(ml, ctypes.byref(count))
    if not fields:
        raise OperationalError("the result's columns could not be read (error 12 ENOMEM)", 12)
    try:
        columns = []
        for i in range(count.value):
            field = fields[i].contents
            raw = ctypes.string_at(field.name) if field.name else b""
            columns.append(Column(raw.decode(codec, "replace"), field))
        return columns
    finally:
        lib.kova_free_ml_fields(fields)


def _string(codec):
    def read(address):
        return ctypes.string_at(address).decode(codec)

    return read


def _datetime(address):
    return _EPOCH + datetime.timedelta(milliseconds=ctypes.c_int64.from_address(address).value)


def _fixed(ctype, convert=None):
    if convert is None:
        return lambda address: ctype.from_address(address).value
    return lambda address: convert(ctype.from_address(address).value)


def _reader(data_type, codec):
    """How to read a value of the type from its address; None: no value."""
    return {
        DataType.BOOL: _fixed(ctypes.c_uint8, bool),
        DataType.INT: _fixed(ctypes.c_int32),
        DataType.INT64: _fixed(ctypes.c_int64),
        DataType.FLOAT: _fixed(ctypes.c_float),
        DataType.DOUBLE: _fixed(ctypes.c_double),
        DataType.STRING: _string(codec),
        DataType.DATETIME: _datetime,
    }.get(data_type)


def _convert_row(values, readers, columns, row_number, charset):
    row = []
    for j, read in enumerate(readers):
        address = values[j]
        if address is None or read is None:
            row.append(None)
            continue
        try:
            row.append(read(address))
        except UnicodeDecodeError as e:
            raise DataError(
                f"column {columns[j].name}, row {row_number}: not {charset} text ({e.reason})"
            ) from None
        except OverflowError:
            raise DataError(
                f"column {columns[j].name}, row {row_number}: the time lies outside the years "
                "1 to 9999"
            ) from None
    return tuple(row)


def _walk(res, columns, codec, charset):
    n = len(columns)
    if res.field_count != n:
        raise InternalError(f"the result set has {res.field_count} columns, the result {n}")
    readers = [_reader(c.data_type, codec) for c in columns]
    values_type = ctypes.c_void_p * n
    rows = []
    node = res.rows
    # Bounded by the count the set declares, so that a broken list can
    # neither loop nor be read past its end unnoticed.
    while node and len(rows) < res.row_count:
        item = _native.RowNode.from_address(node)
        if not item.row:
            raise InternalError(f"row {len(rows) + 1} of the result set has no values")
        values = values_type.from_address(item.row)
        rows.append(_convert_row(values, readers, columns, len(rows) + 1, charset))
        node = item.next
    if node or len(rows) != res.row_count:
        raise InternalError(f"the result set declares {res.row_count} rows but links another count")
    return rows


def read_rows(lib, ml, columns, codec, charset):
    """Every row of the last result as tuples."""
    if lib.kova_affected_rows(ml) == 0:
        return []
    res = lib.kova_store_result_v2(ml)
    if not res:
        raise OperationalError("the result set could not be built (error 12 ENOMEM)", 12)
    try:
        return _walk(res.contents, columns, codec, charset)
    finally:
        lib.kova_free_result(ml, res)
