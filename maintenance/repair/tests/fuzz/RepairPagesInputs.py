#!/usr/bin/env python3
"""Damaged profile files for the RepairPages fuzz target (fuzz_RepairPages).

  RepairPagesInputs.py seeds <folder>          the seed corpus (page size 512)
  RepairPagesInputs.py ring <file> <kB> <n>    a file of about kB kilobytes
                                               (page size 4096) whose table
                                               FIRM lost its schema row and
                                               whose n leaf pages became an
                                               overflow ring: 3/4 of them
                                               leaves whose every cell pointer
                                               names one row as long as the
                                               file, the rest the ring its
                                               overflow chain runs round.
  RepairPagesInputs.py tail <file> <kB>        a file of about kB kilobytes
                                               (page size 4096): FIRM (400
                                               firms) lost its schema row,
                                               NOTE kept its own; the last 3 %
                                               of the pages, NOTE's last
                                               leaves, became ring leaves (2 %)
                                               and the ring (1 %).
"""
import os
import sqlite3
import struct
import sys

FIRM = '''CREATE TABLE "FIRM" ("CPCF" INTEGER NOT NULL, "CF" INTEGER NOT NULL, "FIRMA" VARCHAR(100), "POZN" MEMO,
  PRIMARY KEY ("CPCF","CF"));
CREATE INDEX "FIRM$iFIRMA" ON "FIRM" ("FIRMA");
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < {rows})
INSERT INTO "FIRM" SELECT 1, x, 'Firma ' || x, CASE WHEN x % 10 = 0 THEN replace(hex(zeroblob(400)), '00', 'ž')
  WHEN x % 10 = 5 THEN x ELSE 'Pozn' END FROM n;
'''
WORDS = '''CREATE TABLE "WORDS" ("CW" INTEGER NOT NULL, "STRING" VARCHAR(25), PRIMARY KEY ("CW"));
CREATE INDEX "WORDS$iSTRING" ON "WORDS" ("STRING");
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 40) INSERT INTO "WORDS" SELECT x, 'slovo' || x FROM n;
'''


def make(path, page_size, sql, lost, with_indexes):
    if os.path.exists(path):
        os.remove(path)
    c = sqlite3.connect(path)
    c.execute('PRAGMA page_size=%d' % page_size)
    c.executescript(sql)
    c.commit()
    c.execute('PRAGMA writable_schema=ON')
    column = 'tbl_name' if with_indexes else 'name'
    c.execute('DELETE FROM sqlite_schema WHERE %s IN (%s)' % (column, ','.join("'%s'" % t for t in lost)))
    c.commit()
    c.close()


def varint(v):
    groups = []
    while True:
        groups.insert(0, v & 0x7f)
        v >>= 7
        if not v:
            break
    return bytes([g | 0x80 for g in groups[:-1]] + [groups[-1]])


NOTE = '''CREATE TABLE "NOTE" ("CPCN" INTEGER NOT NULL, "CN" INTEGER NOT NULL, "TITLE" VARCHAR(100), "MEMO" MEMO,
  PRIMARY KEY ("CPCN","CN"));
CREATE INDEX "NOTE$iTITLE" ON "NOTE" ("TITLE");
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < {rows})
INSERT INTO "NOTE" SELECT 1, x, 'Poznámka ' || x, replace(hex(zeroblob(200)), '00', 'ž') FROM n;
'''


def ring(path, leaves_wanted, tail=False):
    """Makes leaves_wanted of the file's table leaf pages an overflow ring;
    with Tail, the last 3 % of its pages whatever they hold (2 % leaves, 1 % ring)."""
    data = bytearray(open(path, 'rb').read())
    page_size = struct.unpack('>H', data[16:18])[0]
    usable = page_size - data[20]
    if tail:
        count = len(data) // page_size
        first, split = count - count * 3 // 100, count - count // 100
        ring_leaves, ring_pages = list(range(first, split)), list(range(split, count + 1))
    else:
        leaves = [n for n in range(2, len(data) // page_size + 1) if data[(n - 1) * page_size] == 0x0D]
        chosen = leaves[:leaves_wanted]
        split = max(1, len(chosen) * 3 // 4)
        ring_leaves, ring_pages = chosen[:split], chosen[split:] or chosen[:1]
    payload = len(data) - 1
    x, m = usable - 35, (usable - 12) * 32 // 255 - 23
    k = m + (payload - m) % (usable - 4)
    here = k if k <= x else m
    cell = varint(payload) + varint(1) + b'r' * here + struct.pack('>I', ring_pages[0])
    start = usable - len(cell)
    cells = (start - 8) // 2
    leaf = bytearray(page_size)
    leaf[0] = 0x0D
    leaf[3:5] = struct.pack('>H', cells)
    leaf[5:7] = struct.pack('>H', start)
    for i in range(cells):
        leaf[8 + 2 * i:10 + 2 * i] = struct.pack('>H', start)
    leaf[start:start + len(cell)] = cell
    for n in ring_leaves:
        data[(n - 1) * page_size:n * page_size] = leaf
    for i, n in enumerate(ring_pages):
        following = ring_pages[(i + 1) % len(ring_pages)]
        data[(n - 1) * page_size:n * page_size] = struct.pack('>I', following) + b'o' * (page_size - 4)
    open(path, 'wb').write(data)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == 'seeds':
        folder = sys.argv[2]
        firm2 = FIRM.replace('"FIRM"', '"FIRM2"').replace('FIRM$', 'FIRM2$').replace("'Firma '", "'Druhá '")
        make(os.path.join(folder, 'firm-lost'), 512, FIRM.format(rows=30), ['FIRM'], False)
        make(os.path.join(folder, 'two-shapes-indexes-left'), 512, FIRM.format(rows=30) + firm2.format(rows=30), ['FIRM', 'FIRM2'], False)
        make(os.path.join(folder, 'two-shapes-indexes-gone'), 512, FIRM.format(rows=30) + firm2.format(rows=30), ['FIRM', 'FIRM2'], True)
        make(os.path.join(folder, 'words-lost'), 512, WORDS + FIRM.format(rows=30), ['WORDS'], True)
        make(os.path.join(folder, 'ring'), 512, FIRM.format(rows=30), ['FIRM'], False)
        ring(os.path.join(folder, 'ring'), 4)
    elif len(sys.argv) == 5 and sys.argv[1] == 'ring':
        path, kilobytes, leaves = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
        # About 5.6 firms a kilobyte with these notes.
        make(path, 4096, FIRM.format(rows=max(100, kilobytes * 56 // 10)), ['FIRM'], False)
        ring(path, leaves)
    elif len(sys.argv) == 4 and sys.argv[1] == 'tail':
        path, kilobytes = sys.argv[2], int(sys.argv[3])
        # About 2.2 notes a kilobyte (the firms take some 100 kB).
        make(path, 4096, FIRM.format(rows=400) + NOTE.format(rows=max(100, (kilobytes - 100) * 22 // 10)), ['FIRM'], False)
        ring(path, 0, True)
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
