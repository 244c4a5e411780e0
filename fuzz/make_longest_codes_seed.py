#!/usr/bin/env python3
"""Writes fuzz/corpus/inflate_fuzz/longest_codes: a raw deflate stream whose codes are as long
as deflate allows, built as the decoder test LongestCodesAndExtraBitsDecodeInEverySplit builds
its stream (chains of code lengths 1..15 on both sides, a 15-bit length code with 5 extra bits,
15-bit distance codes with 13 extra bits), small enough for a seed: 1.6 KB, 53 KB out.

    fuzz/make_longest_codes_seed.py fuzz/corpus/inflate_fuzz/longest_codes
"""
import random, sys
bits = []
def put(v, n):
    for i in range(n): bits.append((v >> i) & 1)
def code(s):
    for ch in s: bits.append(1 if ch == '1' else 0)
def canonical(lengths):
    per = [0]*16
    for l in lengths: per[l] += 1
    per[0] = 0
    nxt = [0]*16; c = 0
    for l in range(1, 16):
        c = (c + per[l-1]) << 1; nxt[l] = c
    out = {}
    for sym, l in enumerate(lengths):
        if l: out[sym] = format(nxt[l], '0%db' % l); nxt[l] += 1
    return out
chain = [ord('a'), ord('b'), 257, ord('c'), 265, ord('d'), 269, ord('e'), 273, ord('f'), 277, ord('g'), 285, 256, ord('z'), 284]
ll = [0]*286
for i, s in enumerate(chain): ll[s] = min(i+1, 15)
dl = [0]*30
for s in range(14, 30): dl[s] = min(s-13, 15)
lc, dc = canonical(ll), canonical(dl)
cll = [4 if s < 13 else 5 for s in range(19)]
clc = canonical(cll)
put(1,1); put(2,2); put(286-257,5); put(30-1,5); put(19-4,4)
for s in [16,17,18,0,8,7,9,6,10,5,11,4,12,3,13,2,14,1,15]: put(cll[s], 3)
for l in ll + dl: code(clc[l])
rng = random.Random(26)
lits = [ord(c) for c in 'abcdefgz']
lens = [(257,0),(265,1),(269,2),(273,3),(277,4),(284,5),(285,0)]
produced = 0
for _ in range(200): code(lc[rng.choice(lits)]); produced += 1
while produced < 33000:  # length 258, distance 129 (symbol 14, 6 extra bits of 0)
    code(lc[285]); code(dc[14]); put(0, 6); produced += 258
for _ in range(400):
    if rng.random() < 0.5: code(lc[rng.choice(lits)]); continue
    sym, eb = rng.choice(lens); code(lc[sym]); put(rng.getrandbits(eb) if eb else 0, eb)
    ds = rng.randrange(14, 30); deb = ds // 2 - 1
    code(dc[ds]); put(rng.getrandbits(deb), deb)
code(lc[256])
while len(bits) % 8: bits.append(0)
data = bytes(sum(bits[i+k] << k for k in range(8)) for i in range(0, len(bits), 8))
open(sys.argv[1], 'wb').write(data)
