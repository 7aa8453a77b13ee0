#!/usr/bin/python3
# Expected files of the relationship-matrix export, written from the layouts'
# definitions with Python's own formatting and struct packing (little-endian
# '<'), independently of the C++ writers. Run from this folder:
#   /usr/bin/python3 make_golden.py
# The fixtures below are the ones tests/analyses/relatedness/test_corr_export.cpp puts
# into the matrix and the pair counts.
import math
import struct

NAN = float('nan')

# name -> (samples as (FID, IID), full matrix row by row, full count rows)
FIXTURES = {
    # The upper triangle holds values and counts that no lower-triangle
    # layout may print; one count is above 2^31 - 1.
    'n3': ([('F1', 's1'), ('F1', 's2'), ('F2', 's3')],
           [[1.0123456789012, 7.5, -8.5],
            [0.1, 0.987654321, 6.25],
            [-0.0333333333333, NAN, 1.5e-5]],
           [[1000, 9, 9],
            [998, 1001, 9],
            [3000000000, 0, 1002]]),
    'n1': ([('F9', 'solo')], [[0.75]], [[42]]),
    # Read back by plink1.9 (see README): with a cutoff of 0.25, s1 is the
    # one sample related to both others above it and is the one left out.
    'plink': ([('F1', 's1'), ('F1', 's2'), ('F2', 's3')],
              [[1.0123, 0.0, 0.0],
               [0.3, 0.9876, 0.0],
               [0.28, 0.0078, 1.05]],
              [[100, 0, 0],
               [99, 101, 0],
               [98, 97, 102]]),
}


def fmt_g(v):
    return '%g' % v


def paired(ids, m, cnt):
    out = 'IID1\tIID2\tCORR\tN\n'
    for i in range(len(ids)):
        for j in range(i + 1):
            v = 'NA' if math.isnan(m[i][j]) else fmt_g(m[i][j])
            out += '%s\t%s\t%s\t%d\n' % (ids[i][1], ids[j][1], v, cnt[i][j])
    return out


def paired_indep(ids, n_dataset):
    out = 'IID1\tIID2\tCORR\tN\n'
    for i in range(len(ids)):
        for j in range(i):
            out += '%s\t%s\t0.0\t%d\n' % (ids[i][1], ids[j][1], n_dataset)
        out += '%s\t%s\t1.0\t%d\n' % (ids[i][1], ids[i][1], n_dataset)
    return out


def square(ids, m):
    out = ''.join(s[1] + '\t' for s in ids) + '\n'
    for row in m:
        out += ''.join('%.10e\t' % v for v in row) + '\n'
    return out


def labelled(ids, m):
    out = 'FID\tIID\t' + ''.join(s[1] + '\t' for s in ids) + '\n'
    for s, row in zip(ids, m):
        out += s[0] + '\t' + s[1] + '\t' + ''.join('%.10e\t' % v for v in row) + '\n'
    return out


def idt_cells(n, i):
    return ''.join('1 ' if j == i else '0 ' for j in range(n)) + '\n'


def square_indep(ids):
    n = len(ids)
    return ''.join(s[1] + '\t' for s in ids) + '\n' + ''.join(idt_cells(n, i) for i in range(n))


def labelled_indep(ids):
    n = len(ids)
    out = 'FID\tIID\t' + ''.join(s[1] + '\t' for s in ids) + '\n'
    for i, s in enumerate(ids):
        out += s[0] + '\t' + s[1] + ' ' + idt_cells(n, i)
    return out


def kin(ids, m):
    n = len(ids)
    out = b'EMMA_KIN' + struct.pack('<II', n, 0)
    for i in range(n):
        for j in range(i, -1, -1):
            out += struct.pack('<d', m[i][j])
    out += struct.pack('<d', 1.0)
    for s in ids:
        b = s[1].encode()
        out += struct.pack('<I', len(b)) + b
    return out


def grm_bin(m):
    return b''.join(struct.pack('<f', m[i][j]) for i in range(len(m)) for j in range(i + 1))


def grm_n(cnt):
    return b''.join(struct.pack('<I', cnt[i][j]) for i in range(len(cnt)) for j in range(i + 1))


def grm_id(ids):
    return ''.join('%s\t%s\n' % s for s in ids)


def put(name, data):
    with open(name, 'wb') as f:
        f.write(data.encode() if isinstance(data, str) else data)


def identity(n):
    return [[1.0 if i == j else 0.0 for j in range(n)] for i in range(n)]


for name, (ids, m, cnt) in FIXTURES.items():
    put(name + '.grm.bin', grm_bin(m))
    put(name + '.grm.N', grm_n(cnt))
    put(name + '.grm.id', grm_id(ids))
    if name == 'plink':
        continue
    put(name + '.pair', paired(ids, m, cnt))
    put(name + '.square', square(ids, m))
    put(name + '.rvtests', labelled(ids, m))
    put(name + '.kin', kin(ids, m))

# The identity of --indep over the samples of 'n3'; its counts are zeros and
# the paired count column holds the dataset's size (3, or 4 when a child is
# left out by --founderonly).
ids = FIXTURES['n3'][0]
zero = [[0] * 3 for _ in range(3)]
put('n3_indep.pair', paired_indep(ids, 3))
put('n3_indep_fo.pair', paired_indep(ids, 4))
put('n3_indep.square', square_indep(ids))
put('n3_indep.rvtests', labelled_indep(ids))
put('n3_indep.kin', kin(ids, identity(3)))
put('n3_indep.grm.bin', grm_bin(identity(3)))
put('n3_indep.grm.N', grm_n(zero))
