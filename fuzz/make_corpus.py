#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) from
the test fixtures and a few small texts. Run from anywhere:
    python3 fuzz/make_corpus.py
Inputs of several files join them with the line "%%" (see fuzz_util.h); the
first byte of most targets picks options and is 0 here."""
import gzip
import os

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, '..', 'tests', 'data')
SEP = b'\n%%\n'


def raw(path):
    with open(os.path.join(DATA, path), 'rb') as f:
        return f.read()


def head(path, n):
    return b''.join(raw(path).splitlines(True)[:n])


def join(*parts):
    out = b''
    for i, p in enumerate(parts):
        if i:
            if not out.endswith(b'\n'):
                out += b'\n'
            out = out[:-1] + SEP
        out += p
    return out


def save(target, name, content):
    d = os.path.join(HERE, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(content)


Z = b'\x00'

# dosage reader: mode byte (bit 0 expression, bits 1-2 companion: 1 "_info",
# 2 ".r2", 3 ".mlinfo"; bit 3 --fam), then data %% companion %% FAM
save('fuzz_dosage', 'impute2', b'\x0a' + join(raw('dosage/fx.gen'), raw('dosage/fx.gen_info'),
                                              raw('dosage/fx.fam')))
save('fuzz_dosage', 'beagle', b'\x04' + join(raw('dosage/bg.dose'), raw('dosage/bg.r2'), b''))
save('fuzz_dosage', 'minimac', b'\x06' + join(raw('dosage/mm.dose'), raw('dosage/mm.mlinfo'), b''))
save('fuzz_dosage', 'raw', Z + raw('dosage/raw.txt'))
save('fuzz_dosage', 'rawid', Z + raw('dosage/rawid.txt'))
save('fuzz_dosage', 'expr', b'\x01' + raw('dosage/expr.txt'))

# input stream: mode byte, then the file (bit 0: stored gzip-compressed)
save('fuzz_stream', 'fam', Z + raw('plink/sim.fam'))
save('fuzz_stream', 'crlf', b'\x02' + b'a b\r\n\r\nc\r\nlast')
save('fuzz_stream', 'gz', b'\x01' + raw('sampvar/covars.txt'))
save('fuzz_stream', 'gzraw', Z + gzip.compress(b'x y z\n1 2 3\n', mtime=0))
save('fuzz_stream', 'ugets', b'\x12' + b'one\ntwo\n\nthree')
save('fuzz_stream', 'binary', b'\x36' + raw('plink/sim.bed'))

# binary fileset: FAM %% BIM %% BED
for s in ('sim', 'dummy'):
    save('fuzz_plink_bed', s, Z + join(raw('plink/%s.fam' % s), raw('plink/%s.bim' % s),
                                       raw('plink/%s.bed' % s)))
save('fuzz_plink_bed', 'smaj', Z + join(raw('plink/sim.fam'), raw('plink/sim.bim'),
                                        raw('plink/sim.smaj.bed')))
save('fuzz_plink_bed', 'tiny', Z + join(b'f a 0 0 1 2\nf b 0 0 2 1\n',
                                        b'1 v1 0 10 A C\nX v2 0.5 20 G T\n',
                                        b'\x6c\x1b\x01\x02\x0d'))

# PED %% MAP
save('fuzz_plink_ped', 'ref', Z + join(head('plink_text/ref.ped', 4), raw('plink_text/ref.map')))
save('fuzz_plink_ped', 'tiny', Z + join(b'f a 0 0 1 2 A C G G\nf b 0 0 2 1 C C 0 0\n',
                                        b'1 v1 0 10\n2 v2 0 20\n'))
save('fuzz_plink_ped', 'consec', b'\x02' + join(b'f a 0 0 1 2 AC GG\nf b 0 0 2 1 CC 00\n',
                                                b'1 v1 0 10\n2 v2 0 20\n'))
save('fuzz_plink_ped', 'indel', b'\x01' + join(b'f a 0 0 1 2 AT A I D\nf b 0 0 2 1 A A 0 0\n',
                                               b'1 v1 0 10\n2 v2 0 20\n'))
save('fuzz_plink_ped', 'raw', Z + head('plink/sim.raw', 4))

# TPED %% TFAM
save('fuzz_plink_tped', 'dummy', Z + join(head('plink_text/dummy.tped', 8),
                                          raw('plink_text/dummy.tfam')))
save('fuzz_plink_tped', 'tiny', Z + join(b'1 v1 0 10 A C A A\nX v2 0 20 G G 0 0\n',
                                         b'f a 0 0 1 2\nf b 0 0 2 1\n'))

# LGEN %% FAM %% MAP
save('fuzz_plink_lgen', 'ref', Z + join(head('plink_text/ref.lgen', 24), raw('plink_text/ref.fam'),
                                        raw('plink_text/ref.map')))
save('fuzz_plink_lgen', 'tiny', Z + join(b'f a v1 A C\nf b v1 C C\nf a v2 G T\n',
                                         b'f a 0 0 1 2\nf b 0 0 2 1\n',
                                         b'1 v1 0 10\n1 v2 0 20\n'))

# sample-variable files over samples F1 S1, F1 S2, F2 S3, F2 S4
save('fuzz_sampvar', 'table', b'\x01' + b'FID IID A B C D\nF1 S1 1 x 2 0\nF1 S2 -9 y 3 1\n'
     b'F2 S3 2.5 x 1e3 0\nF2 S4 4 z 7 1\n')
save('fuzz_sampvar', 'comma', b'\x01' + b'FID,IID,A,B\nF1,S1,1,,\nF1,S2,2,a\nF2,S3,,b\nF2,S4,3,c\n')
save('fuzz_sampvar', 'nohdr', b'\x02' + b'F1 S1 1 2 3\nF1 S2 1 2 3\nF2 S3 4 5 6\nF2 S4 7 8 9\n')
save('fuzz_sampvar', 'two', b'\x04' + join(b'FID IID A B\nF1 S1 1 2\nF1 S2 3 4\n',
                                           b'FID IID C D\nF2 S3 1 0\nF2 S4 0 1\nF1 S1 1 1\n'
                                           b'F1 S2 0 0\n'))
save('fuzz_sampvar', 'covars', b'\x01' + raw('sampvar/covars.txt'))

# gene definitions over variants a b c d e m f g dup h
save('fuzz_genedef', 'plinkset', Z + raw('geneset/genes.set'))
save('fuzz_genedef', 'write', Z + raw('geneset/d.write.set'))
save('fuzz_genedef', 'paired', Z + b'G1 a\nG1 b\nG2 c\nG2 dup\n')
save('fuzz_genedef', 'list', Z + b'G1 a b c\nG2 d e m\nG3 f g h dup\n')
save('fuzz_genedef', 'block', Z + b'G1\na\nb\nEND\n\nG2\nc\nEND\n')
save('fuzz_genedef', 'ranged', Z + b'1 100 300 G1\n2 100 200 G2\n')
save('fuzz_genedef', 'refseq', Z + b'#bin\tname\tchrom\ttxStart\ttxEnd\n0\tG1\tchr1\t100\t300\n')

# gene sets over genes G1..G6
save('fuzz_geneset', 'sets', Z + b'P1 G1 G2\nP2 G3\nP3 G4 G5 G6 G7\n')
save('fuzz_geneset', 'consec', b'\x02' + b'P1 G1\n')

# relationship matrices over samples a b c (F1 a, F1 b, F2 c); bit 0 picks a GRM pair
save('fuzz_corr_load', 'square', Z + b'1 0.5 0\n0.5 1 0\n0 0 1\n')
save('fuzz_corr_load', 'header', Z + b'c a b\n1 0 0\n0 1 0.5\n0 0.5 1\n')
save('fuzz_corr_load', 'paired', Z + b'SAMP1 SAMP2 VAL\na a 1\nb b 1\nc c 1\na b 0.5\n'
     b'a c 0\nb c 0\n')
save('fuzz_corr_load', 'squaregz', b'\x02' + raw('corr/export/n3.square'))
save('fuzz_corr_load', 'pairfile', Z + raw('corr/export/n3.pair'))
save('fuzz_corr_load', 'kin', Z + raw('corr/export/n3.kin'))
save('fuzz_corr_load', 'grm', b'\x01' + join(b'F1 a\nF1 b\nF2 c\n', raw('corr/export/n3.grm.bin')))

# filter expressions
for i, e in enumerate([b'DP > 10 and GQ >= 20', b'DP > 1.5 and flag == true', b'a*b',
                       b'[a + 2] * [x - 1] ^ 2 / 3', b'DP => 2k | GQ =< 3M or x != 1g',
                       b'[[[[DP]]]] == 3']):
    save('fuzz_filter_expr', 'e%d' % i, e)

# patterns, "%%", subject
for i, (p, s) in enumerate([(b'rs[0-9]+', b'rs123'), (b'(a|ab)c', b'abc'), (b'x{2,3}', b'xxx'),
                            (b'^a|^b', b'a'), (b'\\bword\\b', b'a word here'),
                            (b'(?:[^a-c]|\\d)*$', b'xyz9'), (b'\\w+\\s\\W*', b'ab  !!'),
                            (b'a*{', b'aa{')]):
    save('fuzz_regex', 'p%d' % i, join(p + b'\n', s))
