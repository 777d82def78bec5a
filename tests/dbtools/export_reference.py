#!/usr/bin/env python3
# What Python's own sqlite3, csv and json modules write for a query: the reference the
# receiver's export is compared with byte for byte.
# Usage: export_reference.py DB QUERY_JSON OUT csv|jsonl SEPARATOR BOM(0|1) HIDDEN_LEADING
import base64
import csv
import json
import sqlite3
import sys

db_path, query_path, out_path, kind, separator, bom, hidden = sys.argv[1:8]
with open(query_path, encoding="utf-8") as f:
    query = json.load(f)
hidden = int(hidden)
con = sqlite3.connect("file:" + db_path + "?mode=ro", uri=True)
cur = con.execute(query["sql"], query.get("params", []))
names = [d[0] for d in cur.description][hidden:]


def cell(value):
    if isinstance(value, bytes):
        return base64.b64encode(value).decode("ascii")
    return value


with open(out_path, "w", encoding="utf-8-sig" if bom == "1" and kind == "csv" else "utf-8", newline="") as out:
    if kind == "csv":
        writer = csv.writer(out, delimiter=separator, lineterminator="\r\n")
        writer.writerow(names)
        for row in cur:
            writer.writerow([cell(v) for v in row[hidden:]])
    else:
        for row in cur:
            obj = dict(zip(names, (cell(v) for v in row[hidden:])))
            out.write(json.dumps(obj, ensure_ascii=False, separators=(",", ":")) + "\n")
