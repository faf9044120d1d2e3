"""Every column type the server sends, as Python values and descriptions;
character sets of statements and text values."""

import datetime
import math

import pytest

import kova

T = kova.DataType
UTC = datetime.timezone.utc

# column, declared type, value in row 1, value in row 2 (as SQL), then what
# Python gets for each and the description's (type code, display size,
# internal size).
COLUMNS = [
    ("b", "bool", "1", "0", True, False, (T.BOOL, 3, 1)),
    ("i", "int", "-2147483648", "2147483647", -2**31, 2**31 - 1, (T.INT, 11, 4)),
    ("g", "bigint", "-9223372036854775808", "9223372036854775807", -2**63, 2**63 - 1,
     (T.INT64, 20, 8)),
    ("f", "float", "0.5", "-3.4028234663852886e38", 0.5, -3.4028234663852886e38,
     (T.FLOAT, 30, 4)),
    ("d", "double", "0.1", "9e999", 0.1, math.inf, (T.DOUBLE, 36, 8)),
    ("ts", "timestamp", "'2026-12-13T10:01:30.123Z'", "'1969-12-31 23:59:59.999'",
     datetime.datetime(2026, 12, 13, 10, 1, 30, 123000, tzinfo=UTC),
     datetime.datetime(1969, 12, 31, 23, 59, 59, 999000, tzinfo=UTC), (T.DATETIME, 23, 8)),
    # 'Zürich ✓' is 11 bytes of UTF-8: the column's display width.
    ("s", "varchar(16)", "'Zürich ✓'", "''", "Zürich ✓", "", (T.STRING, 11, 16)),
]
# What a NULL becomes: the wire has none, each type sends its zero value.
ZEROS = (False, 0, 0, 0.0, 0.0, datetime.datetime(1970, 1, 1, tzinfo=UTC), "")


@pytest.fixture(scope="module")
def typed(server):
    with kova.connect(server.conn_text()) as conn:
        cur = conn.cursor()
        cur.execute("create table typed(n int, "
                    + ", ".join(f"{c[0]} {c[1]}" for c in COLUMNS) + ")")
        for n, k in ((1, 2), (2, 3)):
            cur.execute(f"insert into typed values ({n}, "
                        + ", ".join(c[k] for c in COLUMNS) + ")")
        cur.execute("insert into typed values (3, " + ", ".join("null" for _ in COLUMNS) + ")")
    return "select " + ", ".join(c[0] for c in COLUMNS) + " from typed order by n"


def test_every_type_comes_back_exactly(cur, typed):
    cur.execute(typed)
    rows = cur.fetchall()
    assert rows[0] == tuple(c[4] for c in COLUMNS)
    assert rows[1] == tuple(c[5] for c in COLUMNS)
    assert rows[2] == ZEROS
    for row in rows:
        assert [type(v) for v in row] == [bool, int, int, float, float, datetime.datetime, str]
        assert row[5].tzinfo == UTC


def test_descriptions_name_the_catalogue_types(cur, typed):
    cur.execute(typed)
    for (name, *_, (code, display, internal)), d in zip(COLUMNS, cur.description):
        assert d == (name, code, display, internal, None, None, True)
    groups = [kova.NUMBER] * 5 + [kova.DATETIME, kova.STRING]
    assert [d[1] == g for d, g in zip(cur.description, groups)] == [True] * 7


def test_float_column_values_are_the_stored_binary32(cur):
    cur.execute("create table f32(f float)")
    cur.execute("insert into f32 values (0.25), (16777216)")
    cur.execute("select f from f32")
    assert cur.description[0][1] == T.FLOAT
    assert cur.fetchall() == [(0.25,), (16777216.0,)]


def test_values_of_statements_without_a_table(cur):
    cur.execute("select 1 as one, 'a' as letter, 2.5 as half, 5000000000 as big")
    assert cur.fetchone() == (1, "a", 2.5, 5000000000)
    assert [d[1] for d in cur.description] == [T.INT64, T.STRING, T.DOUBLE, T.INT64]


def test_latin1_connection_round_trips_its_text(server):
    with kova.connect(server.conn_text(), charset="iso-8859-1") as conn:
        assert conn.charset == "iso-8859-1"
        cur = conn.cursor()
        cur.execute("select 'Zürich' as city")
        assert cur.fetchone() == ("Zürich",)
        with pytest.raises(kova.DataError, match="not iso-8859-1 text"):
            cur.execute("select '✓'")


def test_charset_names_aliases_and_two_byte_sets(server):
    with kova.connect(server.conn_text(), charset="UTF8") as conn:
        assert conn.charset == "utf-8"
    with pytest.raises(kova.ProgrammingError, match="unknown character set"):
        kova.connect(server.conn_text(), charset="latin1")
    with pytest.raises(kova.NotSupportedError):
        kova.connect(server.conn_text(), charset="utf-16le")


def test_text_that_is_not_the_connections_charset_is_a_data_error(cur):
    with pytest.raises(kova.DataError, match="column bad, row 2: not utf-8 text"):
        cur.execute("select cast(x'41' as text) as bad union all select cast(x'ff41' as text)")
