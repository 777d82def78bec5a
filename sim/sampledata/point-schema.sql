-- Tables of the "point" sample database, a small shop. SQLite keeps each CREATE text as
-- written, so any change here changes the files: raise SimSampleData::Version with it.
CREATE TABLE goods (
    id INTEGER PRIMARY KEY,
    uuid TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    price REAL NOT NULL,
    barcode TEXT,
    unit TEXT NOT NULL DEFAULT 'шт',
    vat_rate INTEGER,
    picture BLOB,
    attributes TEXT,
    updated_at TEXT
);
CREATE INDEX goods_barcode ON goods(barcode);
CREATE TABLE receipts (
    id INTEGER PRIMARY KEY,
    uuid TEXT NOT NULL UNIQUE,
    number INTEGER NOT NULL,
    shift INTEGER NOT NULL,
    opened_at TEXT NOT NULL,
    closed_at TEXT,
    cashier TEXT,
    total REAL NOT NULL DEFAULT 0,
    payment TEXT,
    status TEXT NOT NULL
);
CREATE TABLE receipt_lines (
    receipt_id INTEGER NOT NULL REFERENCES receipts(id),
    line_no INTEGER NOT NULL,
    goods_id INTEGER REFERENCES goods(id),
    quantity REAL NOT NULL,
    price REAL NOT NULL,
    discount REAL NOT NULL DEFAULT 0,
    amount REAL NOT NULL,
    PRIMARY KEY (receipt_id, line_no)
);
CREATE TABLE price_list (
    valid_from TEXT NOT NULL,
    goods_id INTEGER NOT NULL,
    price_type TEXT NOT NULL,
    price REAL NOT NULL,
    PRIMARY KEY (goods_id, price_type, valid_from)
);
CREATE TABLE cash_moves (
    moved_at TEXT NOT NULL,
    kind TEXT NOT NULL,
    amount REAL NOT NULL,
    comment TEXT
);
CREATE TABLE discount_cards (
    card_no TEXT PRIMARY KEY,
    holder TEXT,
    percent INTEGER NOT NULL,
    issued_at TEXT
) WITHOUT ROWID;
CREATE TABLE settings (
    key TEXT PRIMARY KEY,
    value TEXT,
    updated_at TEXT
);
CREATE TABLE sync_journal (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    table_name TEXT NOT NULL,
    row_uuid TEXT,
    operation TEXT NOT NULL,
    payload TEXT,
    created_at TEXT NOT NULL,
    sent INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE "cashier ""notes""" (
    id INTEGER PRIMARY KEY,
    "text ""body""" TEXT,
    written_at TEXT
);
