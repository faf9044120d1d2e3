"""Errors: each carries the library's number, its name and the client's text,
in the DB-API class its number means."""

import socket

import pytest

import kova

LONG_TEXT = "x" * 255


@pytest.mark.parametrize(
    "sql, cls, errno, errname, text",
    [
        ("selec 1", kova.ProgrammingError, 22, "EINVAL", 'near "selec": syntax error'),
        ("select * from no_such_table", kova.ProgrammingError, 22, "EINVAL",
         "no such table: no_such_table"),
        (f"select '{LONG_TEXT}' as v", kova.DataError, 115, "EMSGSIZE", "column v, row 1"),
        ("select x'00ff' as blob", kova.NotSupportedError, 40, "ENOSYS", "blob"),
    ],
)
def test_statement_errors(cur, sql, cls, errno, errname, text):
    with pytest.raises(cls) as info:
        cur.execute(sql)
    e = info.value
    assert (e.errno, e.errname) == (errno, errname)
    assert text in e.text
    assert str(e) == f"query failed: {e.text} (error {errno} {errname})"
    assert cur.description is None and cur.rowcount == -1
    cur.execute("select 1")  # the connection stays usable
    assert cur.fetchone() == (1,)


def test_empty_statement_is_refused_by_the_library(cur):
    with pytest.raises(kova.ProgrammingError) as info:
        cur.execute("")
    assert info.value.errno == 22
    assert "(error 22 EINVAL)" in str(info.value)


def test_unknown_database(server):
    with kova.connect(server.conn_text(), database="nowhere") as conn:
        with pytest.raises(kova.OperationalError) as info:
            conn.cursor().execute("select 1")
    assert (info.value.errno, info.value.errname) == (2, "ENOENT")
    assert "unknown database 'nowhere'" in info.value.text


def _closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_server_failures_are_operational_errors(start_server):
    refused = start_server("--users", "alice")
    slow = start_server("--fault-delay-ms", "3000")
    cases = [
        (f"user=u;passwd=p;server=127.0.0.1:{_closed_port()}", "refused"),
        (refused.conn_text(user="bob"), "bob"),
        (slow.conn_text(extra=";timeout_ms=200"), "200 ms"),
    ]
    numbers = []
    for text, fragment in cases:
        with kova.connect(text) as conn:
            with pytest.raises(kova.OperationalError) as info:
                conn.cursor().execute("select 1")
        assert fragment in info.value.text, info.value
        assert info.value.errname
        numbers.append(info.value.errno)
    assert numbers[1:] == [13, 138]


def test_a_refused_connection_text_leaves_no_login_behind(server):
    with pytest.raises(kova.ProgrammingError) as info:
        kova.connect("user=u;passwd=p;server=127.0.0.1:5junk")
    assert info.value.errno == 22
    with kova.connect(server.conn_text()) as conn:
        conn.cursor().execute("select 1")


def test_library_not_found_names_where_it_looked(tmp_path):
    import subprocess
    import sys

    code = "import kova\ntry:\n    kova.library_version()\nexcept kova.InterfaceError as e:\n    print(e)"
    env = {"KOVA_LIBRARY": str(tmp_path / "libkova.so"), "PYTHONPATH": kova.__path__[0] + "/.."}
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         check=True).stdout
    assert "libkova.so not found" in out and str(tmp_path) in out
