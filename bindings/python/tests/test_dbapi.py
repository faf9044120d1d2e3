"""The DB-API surface: module globals, connections, cursors, fetching."""

import threading

import pytest

import kova

# A statement of 25 rows: x from 1 to 25 and its text.
ROWS_25 = (
    "with recursive c(x) as (select 1 union all select x + 1 from c where x < 25) "
    "select x, 'r' || x as label from c"
)


def test_module_globals_and_exception_hierarchy():
    assert (kova.apilevel, kova.threadsafety, kova.paramstyle) == ("2.0", 1, "qmark")
    assert issubclass(kova.Warning, Exception)
    assert issubclass(kova.Error, Exception)
    assert issubclass(kova.InterfaceError, kova.Error)
    assert issubclass(kova.DatabaseError, kova.Error)
    for cls in (kova.DataError, kova.OperationalError, kova.IntegrityError,
                kova.InternalError, kova.ProgrammingError, kova.NotSupportedError):
        assert issubclass(cls, kova.DatabaseError), cls
    assert kova.Connection.ProgrammingError is kova.ProgrammingError


def test_type_objects_group_the_catalogue_types():
    T = kova.DataType
    assert kova.NUMBER == T.INT and kova.NUMBER == T.INT64 and kova.NUMBER == T.DOUBLE
    assert kova.NUMBER == T.BOOL and kova.NUMBER == 4
    assert kova.STRING == T.STRING and kova.STRING != T.INT
    assert kova.DATETIME == T.DATETIME and kova.BINARY == T.BINARY
    assert kova.ROWID != T.INT64
    assert kova.TimestampFromTicks(0).year in (1969, 1970)


def test_fetch_styles_walk_one_result(cur):
    cur.execute(ROWS_25)
    assert cur.rowcount == 25
    assert [d[0] for d in cur.description] == ["x", "label"]
    assert cur.fetchone() == (1, "r1")
    assert cur.fetchmany() == [(2, "r2")]  # arraysize 1
    cur.arraysize = 3
    assert cur.fetchmany() == [(3, "r3"), (4, "r4"), (5, "r5")]
    assert cur.fetchmany(2) == [(6, "r6"), (7, "r7")]
    assert next(iter(cur)) == (8, "r8")
    rest = cur.fetchall()
    assert [r[0] for r in rest] == list(range(9, 26))
    assert cur.fetchone() is None
    assert cur.fetchmany(5) == [] and cur.fetchall() == []


def test_iteration_and_a_result_of_many_rows(cur):
    cur.execute(
        "with recursive c(x) as (select 1 union all select x + 1 from c where x < 20000) "
        "select x, x * 3000000000 as big, 'v' || x as s from c"
    )
    rows = list(cur)
    assert len(rows) == cur.rowcount == 20000
    assert rows[-1] == (20000, 20000 * 3000000000, "v20000")
    assert sum(r[0] for r in rows) == 20000 * 20001 // 2


def test_statement_without_result_columns(cur):
    cur.execute("create table no_result(a int)")
    assert cur.description is None
    assert cur.rowcount == -1
    with pytest.raises(kova.ProgrammingError):
        cur.fetchone()
    cur.execute("insert into no_result values (1), (2)")
    assert cur.description is None and cur.rowcount == -1


def test_result_with_columns_and_no_rows(cur):
    cur.execute("create table empty_t(a int, s varchar(4))")
    cur.execute("select a, s from empty_t")
    assert [(d[0], d[1]) for d in cur.description] == [
        ("a", kova.DataType.INT), ("s", kova.DataType.STRING)]
    assert cur.rowcount == 0
    assert cur.fetchone() is None and cur.fetchall() == []


def test_rows_of_a_cursor_survive_later_statements(conn):
    first, second = conn.cursor(), conn.cursor()
    first.execute(ROWS_25)
    second.execute("select 'other' as o, 2.5 as d")
    assert first.fetchone() == (1, "r1")
    assert second.fetchall() == [("other", 2.5)]
    assert len(first.fetchall()) == 24


def test_parameters_are_refused_but_empty_ones_run(cur):
    with pytest.raises(kova.NotSupportedError):
        cur.execute("select ?", (1,))
    with pytest.raises(kova.NotSupportedError):
        cur.executemany("select ?", [(1,), (2,)])
    cur.execute("create table em(a int)")
    cur.executemany("insert into em values (7)", [(), ()])
    cur.execute("select count(*) from em", ())
    assert cur.fetchone() == (2,)
    cur.setinputsizes([None])
    cur.setoutputsize(10)


def test_closing_cursor_and_connection(server):
    conn = kova.connect(server.conn_text())
    cur = conn.cursor()
    cur.execute("select 1")
    cur.close()
    with pytest.raises(kova.InterfaceError):
        cur.fetchone()
    with pytest.raises(kova.InterfaceError):
        cur.execute("select 1")
    other = conn.cursor()
    conn.commit()  # no transactions: nothing to do
    with pytest.raises(kova.NotSupportedError):
        conn.rollback()
    conn.close()
    conn.close()
    assert conn.closed
    for call in (conn.cursor, conn.commit, lambda: other.execute("select 1")):
        with pytest.raises(kova.InterfaceError):
            call()


def test_context_managers_close(server):
    with kova.connect(server.conn_text()) as conn:
        with conn.cursor() as cur:
            cur.execute("select 5")
            assert cur.fetchone() == (5,)
        with pytest.raises(kova.InterfaceError):
            cur.fetchone()
    assert conn.closed


def test_open_connections_share_one_connection_text(server):
    a = kova.connect(server.conn_text())
    b = kova.connect(server.conn_text())
    with pytest.raises(kova.InterfaceError, match="one login per process"):
        kova.connect(server.conn_text(user="someone_else"))
    a.close()
    b.close()
    c = kova.connect(server.conn_text(user="someone_else"))
    c.cursor().execute("select 1")
    c.close()


def test_database_is_chosen_per_connection(server):
    with kova.connect(server.conn_text()) as conn:
        cur = conn.cursor()
        cur.execute("select 1")
        assert conn.database == "main"
    with kova.connect(server.conn_text(), database="main") as conn:
        conn.cursor().execute("select 1")
        assert conn.database == "main"


def test_threads_each_with_their_own_connection(server):
    errors, results = [], {}

    def work(n):
        try:
            with kova.connect(server.conn_text()) as conn:
                cur = conn.cursor()
                for _ in range(20):
                    cur.execute(f"select {n} as n, 'thread{n}' as t")
                    assert cur.fetchall() == [(n, f"thread{n}")]
                results[n] = True
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors and len(results) == 4
