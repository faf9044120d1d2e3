"""kova: the DB-API 2.0 (PEP 249) module of the kova client library.

    import kova
    with kova.connect("user=u;passwd=p;server=127.0.0.1:7000") as conn:
        cur = conn.cursor()
        cur.execute("select 1 as one, 'a' as letter")
        print(cur.description, cur.fetchall())

Pure Python over ctypes: it loads libkova.so (see _native.py for where it
looks: KOVA_LIBRARY, next to the package, the loader path) and calls its plain
exported functions. Values come back as bool, int, float, str and
time-zone-aware datetime.datetime in UTC.

Threads (threadsafety 1): threads may share the module; give each thread its
own connection. All connections open at once in a process share the
library's single login, so they must use the same connection text.
"""

from .connection import Connection
from .cursor import Cursor
from .exceptions import (
    DatabaseError,
    DataError,
    Error,
    IntegrityError,
    InterfaceError,
    InternalError,
    NotSupportedError,
    OperationalError,
    ProgrammingError,
    Warning,
)
from .types import (
    BINARY,
    DATETIME,
    NUMBER,
    ROWID,
    STRING,
    Binary,
    DataType,
    Date,
    DateFromTicks,
    Time,
    TimeFromTicks,
    Timestamp,
    TimestampFromTicks,
)

__version__ = "0.2.0"

apilevel = "2.0"
threadsafety = 1
paramstyle = "qmark"

__all__ = [
    "BINARY", "DATETIME", "NUMBER", "ROWID", "STRING", "Binary", "Connection", "Cursor",
    "DataError", "DataType", "DatabaseError", "Date", "DateFromTicks", "Error",
    "IntegrityError", "InterfaceError", "InternalError", "NotSupportedError",
    "OperationalError", "ProgrammingError", "Time", "TimeFromTicks", "Timestamp",
    "TimestampFromTicks", "Warning", "apilevel", "connect", "library_version",
    "paramstyle", "threadsafety",
]


def connect(connection_text, database=None, charset="utf-8"):
    """Opens a connection.

    connection_text: the library's "user=..;passwd=..;server=host:port" text
    (with optional timeout_ms and connect_timeout_ms). Nothing is sent yet:
    the first statement connects, so a server that cannot be reached shows
    as an OperationalError of execute().
    database: the database each statement runs in; None: the server's
    current one.
    charset: the character set of statements and text values, by the
    library's name or alias ("utf-8", "iso-8859-1", "gbk", ...). kova-server
    keeps text as UTF-8, the default; the library's process-wide setting is
    left as it is.
    """
    return Connection(connection_text, database=database, charset=charset)


def library_version():
    """The version of the loaded libkova.so ("0.2.0")."""
    from . import _native

    return _native.library().kova_version().decode("ascii")
