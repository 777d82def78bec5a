-- Tables of the "logs" sample database, the terminal's journals. SQLite keeps each CREATE text as
-- written, so any change here changes the files: raise SimSampleData::Version with it.
CREATE TABLE events (
    id INTEGER PRIMARY KEY,
    ts TEXT NOT NULL,
    level TEXT NOT NULL,
    source TEXT NOT NULL,
    message TEXT,
    receipt_uuid TEXT,
    duration_ms INTEGER
);
CREATE INDEX events_ts ON events(ts);
CREATE INDEX events_level ON events(level);
CREATE TABLE fiscal_log (
    id INTEGER PRIMARY KEY,
    ts TEXT NOT NULL,
    operation TEXT NOT NULL,
    document_no INTEGER,
    amount REAL,
    result TEXT
);
CREATE TABLE exchange_log (
    ts TEXT NOT NULL,
    direction TEXT NOT NULL,
    bytes INTEGER NOT NULL,
    status INTEGER
);
