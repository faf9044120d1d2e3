"""Column types, the DB-API type objects and constructors, character sets.

A column's type code in ``Cursor.description`` is its data type id from the
library's catalogue, given as a ``DataType`` (an ``int`` enum, so it compares
equal to the plain number). The DB-API type objects ``STRING``, ``BINARY``,
``NUMBER``, ``DATETIME`` and ``ROWID`` compare equal to the type codes of
their group.

The character sets are the library's eleven, by their names and aliases; each
is decoded in Python with the codec that reads the same bytes.

Everything here is immutable and may be used from any thread.
"""

import datetime
import enum
import time

from .exceptions import NotSupportedError, ProgrammingError


class DataType(enum.IntEnum):
    """Data type ids of the library's catalogue."""

    BOOL = 1
    INT = 2  # 32-bit signed
    INT64 = 3  # 64-bit signed
    FLOAT = 4  # IEEE 754 binary32
    DOUBLE = 5  # IEEE 754 binary64
    BINARY = 6
    STRING = 7
    DATETIME = 8  # milliseconds since 1970 UTC
    POINTER = 9


# The catalogue's display width by type; 0: the field's own (strings).
_SHOW_LENGTH = {
    DataType.BOOL: 3,
    DataType.INT: 11,
    DataType.INT64: 20,
    DataType.FLOAT: 30,
    DataType.DOUBLE: 36,
    DataType.BINARY: 0,
    DataType.STRING: 0,
    DataType.DATETIME: 23,
    DataType.POINTER: 33,
}


def type_code(data_type):
    """The DataType of a catalogue id; an id the catalogue lacks as an int."""
    try:
        return DataType(data_type)
    except ValueError:
        return data_type


def display_size(data_type, field_show_length):
    """A column's display width: the catalogue's for its type, else the
    field's own (a string column: its longest value or its name)."""
    width = _SHOW_LENGTH.get(data_type, 0)
    return width if width else field_show_length


class _TypeGroup:
    """A DB-API type object: equal to every type code of its group."""

    def __init__(self, name, *codes):
        self._name = name
        self._codes = frozenset(codes)

    def __eq__(self, other):
        if isinstance(other, _TypeGroup):
            return self is other
        return other in self._codes

    def __ne__(self, other):
        return not self == other

    def __hash__(self):
        return hash(self._codes)

    def __repr__(self):
        return f"kova.{self._name}"


STRING = _TypeGroup("STRING", DataType.STRING)
BINARY = _TypeGroup("BINARY", DataType.BINARY)
NUMBER = _TypeGroup(
    "NUMBER", DataType.BOOL, DataType.INT, DataType.INT64, DataType.FLOAT, DataType.DOUBLE
)
DATETIME = _TypeGroup("DATETIME", DataType.DATETIME)
ROWID = _TypeGroup("ROWID")  # the server hands out no row ids

# The constructors of the DB-API. The library takes no parameters, so these
# only make values of the types the package returns.
Date = datetime.date
Time = datetime.time
Timestamp = datetime.datetime
Binary = bytes


def DateFromTicks(ticks):  # noqa: N802 - the names PEP 249 requires
    return Date(*time.localtime(ticks)[:3])


def TimeFromTicks(ticks):  # noqa: N802
    return Time(*time.localtime(ticks)[3:6])


def TimestampFromTicks(ticks):  # noqa: N802
    return Timestamp(*time.localtime(ticks)[:6])


# The library's character sets: canonical name, aliases (compared without
# regard to case), and the Python codec that reads their bytes (a superset
# where the library's own aliases name one, e.g. gb18030 for gbk). None:
# not usable here, because text values come as zero-terminated bytes.
_CHARSETS = (
    ("gbk", ("gb", "gb2312", "gb13000", "gb18030", "euc_cn", "euc-cn", "cn_gb", "iso-2022-cn",
             "cp936", "cp20936"), "gb18030"),
    ("utf-8", ("utf8", "iso-10646"), "utf-8"),
    ("ucs-2le", ("utf-16le",), None),
    ("ucs-2be", ("utf-16be",), None),
    ("big-5", ("big5", "big5-hkscs", "big5hkscs", "bigfive", "big-five", "cn-big5"), "big5hkscs"),
    ("euc-jp", ("euc_jp", "eucjp"), "euc_jp"),
    ("shift-jis", ("shift_jis", "sjis", "windows-31j", "win-31j"), "cp932"),
    ("euc-kr", ("euc_kr", "euckr", "ms949", "ks_c_5601-1987"), "cp949"),
    ("iso-8859-1", ("iso_8859_1", "windows-8859-1", "win-8859-1"), "latin-1"),
    ("windows-1251", ("win-1251",), "cp1251"),
    ("windows-1252", ("win-1252",), "cp1252"),
)


def charset_codec(name):
    """(the library's canonical name, the Python codec) of a character set
    given by name or alias. ProgrammingError for a name the library does not
    know, NotSupportedError for the two-byte sets."""
    wanted = str(name).strip().lower()
    for canonical, aliases, codec in _CHARSETS:
        if wanted == canonical or wanted in aliases:
            if codec is None:
                raise NotSupportedError(
                    f"character set {canonical}: text values travel as zero-terminated bytes, "
                    "which a two-byte character set cannot use"
                )
            return canonical, codec
    raise ProgrammingError(f"unknown character set {name!r}")
