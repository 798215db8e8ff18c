"""Another program's hold on db.mdb, for start-up tests."""

import sqlite3
import subprocess


def hold_exclusive(path):
    """A connection that keeps every other connection from reading or writing the file until it
    is closed."""
    holder = sqlite3.connect(path, isolation_level=None, check_same_thread=False)
    holder.execute("pragma journal_mode").fetchone()
    holder.execute("pragma locking_mode=EXCLUSIVE")
    holder.execute("begin exclusive")
    holder.execute("select count(*) from sqlite_master").fetchone()
    return holder


def readable_elsewhere(path):
    """Whether another process can read the file now."""
    probe = ("import sqlite3, sys\n"
             "try: sqlite3.connect(sys.argv[1], timeout=0.2).execute('select 1 from sqlite_master').fetchall()\n"
             "except sqlite3.OperationalError: sys.exit(1)\n")
    return subprocess.run(["python3", "-c", probe, path]).returncode == 0
