#!/usr/bin/env python3
"""Writes a busy year of usage history, as the hub would have kept it, into
`usage.sqlite3` in the given settings folder: 12 projects, 3 models, 40
sessions a day, the quota sampled every 5 minutes around the clock (one an
hour kept once a week old, as the hub thins them). The schema is the hub's:
start the hub once on an empty folder and copy the file, or let this make it
from the statements below (kept in step with corvane_hub/history/usage_store.cpp).
Usage: bench/history/busy_year.py SETTINGS_FOLDER [DAYS]
"""
import datetime
import os
import random
import sqlite3
import sys
import uuid

SCHEMA = """
CREATE TABLE quota_sample (at INTEGER PRIMARY KEY, five_hour INTEGER, five_hour_resets_at INTEGER,
  seven_day INTEGER, seven_day_resets_at INTEGER);
CREATE TABLE usage_label (id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE);
CREATE TABLE usage_day (id INTEGER PRIMARY KEY, day TEXT NOT NULL, project INTEGER NOT NULL,
  model INTEGER NOT NULL, cost REAL NOT NULL DEFAULT 0, input_tokens INTEGER NOT NULL DEFAULT 0,
  output_tokens INTEGER NOT NULL DEFAULT 0, cache_read_tokens INTEGER NOT NULL DEFAULT 0,
  cache_creation_tokens INTEGER NOT NULL DEFAULT 0, sessions INTEGER NOT NULL DEFAULT 0,
  turns INTEGER NOT NULL DEFAULT 0, tool_calls INTEGER NOT NULL DEFAULT 0, failed_calls INTEGER NOT NULL DEFAULT 0,
  api_error_stops INTEGER NOT NULL DEFAULT 0, wait_seconds REAL NOT NULL DEFAULT 0,
  UNIQUE (day, project, model));
CREATE TABLE usage_day_session (row INTEGER NOT NULL, session NOT NULL,
  PRIMARY KEY (row, session)) WITHOUT ROWID;
CREATE TABLE session (id NOT NULL PRIMARY KEY, first_seen REAL NOT NULL, last_seen REAL NOT NULL,
  project INTEGER NOT NULL, model INTEGER NOT NULL, cost REAL NOT NULL, statusline_cost REAL NOT NULL,
  otlp_cost REAL NOT NULL, turns INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX session_last_seen ON session (last_seen);
PRAGMA user_version = 4;
"""

def session_key(session_id):
    """A session's id as the hub keeps it: a UUID as its 16 bytes."""
    return uuid.UUID(session_id).bytes

def main():
    folder = sys.argv[1]
    days = int(sys.argv[2]) if len(sys.argv) > 2 else 365
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "usage.sqlite3")
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.execute("PRAGMA journal_mode = WAL")
    db.executescript(SCHEMA)
    random.seed(7)
    projects = [f"/home/dev/project-{i:02d}" for i in range(12)]
    models = ["claude-opus-4-1", "claude-sonnet-4-5", "claude-haiku-4-5"]
    today = datetime.date.today()
    now = datetime.datetime.now().timestamp()
    with db:
        labels = {}
        for text in projects + models:
            labels[text] = db.execute("INSERT INTO usage_label (text) VALUES (?)", (text,)).lastrowid
        # Oldest first, as the hub writes them.
        for back in reversed(range(days)):
            day = (today - datetime.timedelta(days=back)).isoformat()
            start = now - back * 86400
            # Random UUIDs, as the agent's are.
            ids = [str(uuid.UUID(int=random.getrandbits(128), version=4)) for s in range(40)]
            for p in projects:
                for m in models:
                    if random.random() < 0.3:
                        continue
                    worked = random.sample(ids, random.randint(1, 6))
                    row = db.execute(
                        "INSERT INTO usage_day (day, project, model, cost, input_tokens, output_tokens,"
                        " cache_read_tokens, cache_creation_tokens, sessions, turns, tool_calls, failed_calls,"
                        " api_error_stops, wait_seconds) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                               (day, labels[p], labels[m], random.uniform(0.5, 30), random.randint(1e4, 1e6),
                                random.randint(1e4, 5e5), random.randint(1e5, 2e7), random.randint(1e4, 1e6),
                                len(worked), random.randint(5, 80), random.randint(20, 600),
                                random.randint(0, 30), random.randint(0, 3), random.uniform(0, 3600))).lastrowid
                    db.executemany("INSERT INTO usage_day_session VALUES (?,?)",
                                   [(row, session_key(i)) for i in worked])
            for s in range(40):
                db.execute("INSERT INTO session VALUES (?,?,?,?,?,?,?,?,?)",
                           (session_key(ids[s]), start, start + 3600,
                            labels[random.choice(projects)], labels[random.choice(models)], 3.2, 3.2, 3.0, 20))
            # Whole seconds and tenths of a percent; every 5 minutes for a week, then hourly.
            for k in range(288 if back < 7 else 24):
                at = int(start - 86400 + k * (300 if back < 7 else 3600))
                db.execute("INSERT INTO quota_sample VALUES (?,?,?,?,?)",
                           (at, random.randint(0, 1000), at + 9000, random.randint(0, 1000), at + 400000))
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()
    os.chmod(path, 0o600)
    print(f"{path}: {os.path.getsize(path) / 1048576:.1f} MiB for {days} days")

if __name__ == "__main__":
    main()
