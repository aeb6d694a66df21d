#!/usr/bin/env python3
# Writes the benchmarks' dBASE table: PATH RECORDS. Six fields, 70 bytes a
# record; every 50th record deleted.
import struct, sys
path, n = sys.argv[1], int(sys.argv[2])
fields = [('ID', 'N', 10, 0), ('NAME', 'C', 30, 0), ('AMOUNT', 'N', 12, 2),
          ('DAY', 'D', 8, 0), ('ACTIVE', 'L', 1, 0), ('CODE', 'C', 8, 0)]
head = bytearray(32)
head[0:4] = bytes([3, 126, 1, 1])
struct.pack_into('<IHH', head, 4, n, 32 + 32 * len(fields) + 1, 1 + sum(f[2] for f in fields))
for name, kind, width, dec in fields:
    d = bytearray(32)
    d[:len(name)] = name.encode()
    d[11], d[16], d[17] = ord(kind), width, dec
    head += d
head += b'\r'
with open(path, 'wb') as out:
    out.write(head)
    rows = []
    for i in range(n):
        rows.append(b'%c%10d%-30s%12.2f%04d%02d%02d%c%-8s' % (
            42 if i % 50 == 0 else 32, i, b'customer %d' % i, (i * 37 % 100000) / 100.0,
            1990 + i % 30, 1 + i % 12, 1 + i % 28, b'TF'[i % 2], b'C%07d' % i))
        if len(rows) == 20000:
            out.write(b''.join(rows))
            rows = []
    out.write(b''.join(rows))
    out.write(b'\x1a')
