"""Cursor: runs statements on its connection and hands out their rows.

execute() reads the whole result into Python values before it returns
(see _result.py), so fetching needs no further call into the library and the
rows of one cursor stay valid whatever the other cursors of the connection
run. A cursor is used by one thread at a time.

The library sends statements as they are: it has no parameters. The
paramstyle is "qmark", the form the server's SQL knows, but giving parameters
raises NotSupportedError; write the values into the statement.
"""

from . import _result
from .exceptions import InterfaceError, NotSupportedError, ProgrammingError


class Cursor:
    """A DB-API cursor. Make it with Connection.cursor()."""

    def __init__(self, connection):
        self._connection = connection
        self._closed = False
        self._columns = None
        self._rows = []
        self._next = 0
        self.arraysize = 1
        self.rowcount = -1

    @property
    def connection(self):
        return self._connection

    @property
    def description(self):
        """One 7-item tuple per result column (name, type code, display size,
        internal size, None, None, null_ok), or None before a statement with
        result columns."""
        if self._columns is None:
            return None
        return tuple(c.description for c in self._columns)

    def close(self):
        self._closed = True
        self._columns = None
        self._rows = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def execute(self, operation, parameters=None):
        """Runs one statement. rowcount becomes the number of result rows, or
        -1 for a statement without result columns (the server does not say
        how many rows it changed)."""
        self._check_open()
        if parameters:
            raise NotSupportedError("the library takes no parameters: write the values into the SQL")
        if not isinstance(operation, str):
            raise ProgrammingError("the statement must be a str")
        self._columns = None
        self._rows = []
        self._next = 0
        self.rowcount = -1
        conn = self._connection
        columns, rows = conn._run(operation, lambda lib, ml: self._read(lib, ml, conn))
        self._columns = columns
        self._rows = rows
        if columns is not None:
            self.rowcount = len(rows)
        return self

    @staticmethod
    def _read(lib, ml, conn):
        columns = _result.read_columns(lib, ml, conn.codec)
        if columns is None:
            return None, []
        return columns, _result.read_rows(lib, ml, columns, conn.codec, conn.charset)

    def executemany(self, operation, seq_of_parameters):
        """Runs the statement once per item; as with execute(), every item
        must be empty."""
        items = list(seq_of_parameters)
        if any(items):
            raise NotSupportedError("the library takes no parameters: write the values into the SQL")
        for _ in items:
            self.execute(operation)
        return self

    def fetchone(self):
        self._check_result()
        if self._next >= len(self._rows):
            return None
        row = self._rows[self._next]
        self._next += 1
        return row

    def fetchmany(self, size=None):
        self._check_result()
        n = self.arraysize if size is None else size
        rows = self._rows[self._next : self._next + max(n, 0)]
        self._next += len(rows)
        return rows

    def fetchall(self):
        self._check_result()
        rows = self._rows[self._next :]
        self._next = len(self._rows)
        return rows

    def __iter__(self):
        return self

    def __next__(self):
        row = self.fetchone()
        if row is None:
            raise StopIteration
        return row

    def setinputsizes(self, sizes):
        """Does nothing (the DB-API allows it)."""

    def setoutputsize(self, size, column=None):
        """Does nothing (the DB-API allows it)."""

    def _check_open(self):
        if self._closed:
            raise InterfaceError("the cursor is closed")
        self._connection._check_open()

    def _check_result(self):
        self._check_open()
        if self._columns is None:
            raise ProgrammingError("no result to fetch: the last statement had no result columns")
