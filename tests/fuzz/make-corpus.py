#!/usr/bin/env python3
"""Writes the receiver fuzz target's seed corpus: well-formed batches and the
known hard cases (a repeated EOT, a short file, a repeated block, a stray byte, a
hostile name). The first byte is the receiver's settings (bit 0 Strict, bit 1
Recovery, bit 2 YModem-G)."""
import os, sys

def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc

def frame(n, data, length):
    data = data.ljust(length, b'\0')
    c = crc16(data)
    return bytes([2 if length == 1024 else 1, n & 0xFF, 255 - (n & 0xFF)]) + data + bytes([c >> 8, c & 0xFF])

def header(name, size):
    return frame(0, name + b'\0' + str(size).encode(), 128)

def blocks(data, length=128, first=1):
    out = b''
    for i in range(0, len(data), length):
        out += frame(first + i // length, data[i:i + length], length)
    return out

END = frame(0, b'', 128)
A = bytes((i * 7 + 3) & 0xFF for i in range(300))
B = bytes((i * 13 + 1) & 0xFF for i in range(1500))

cases = {
    'one-file': (3, header(b'fw.bin', len(A)) + blocks(A) + b'\x04\x04' + END),
    'two-files-1k': (3, header(b'a.bin', len(A)) + blocks(A) + b'\x04' + header(b'b.bin', len(B)) + blocks(B, 1024) + b'\x04' + END),
    'strict-no-recovery': (1, header(b'fw.bin', len(A)) + blocks(A) + b'\x04' + END),
    'streaming': (7, header(b'fw.bin', len(B)) + blocks(B, 1024) + b'\x04' + END),
    'repeated-eot': (3, header(b'a.bin', len(A)) + blocks(A) + b'\x04\x04\x04' + header(b'b.bin', 10) + blocks(B[:10]) + b'\x04' + END),
    'short-file': (3, header(b'short.bin', 1000) + blocks(A) + b'\x04' + END),
    'repeated-block': (3, header(b'fw.bin', len(A)) + frame(1, A[:128], 128) + frame(1, A[:128], 128) + blocks(A[128:], 128, 2) + b'\x04' + END),
    'stray-byte': (2, b'\r' + header(b'fw.bin', len(A)) + blocks(A) + b'\x04' + END),
    'hostile-names': (3, header(b'../../up.bin', 5) + blocks(b'hello') + b'\x04' + header(b'existing.bin', 3) + blocks(b'new') + b'\x04' + header(b'a\nb\x1b[31m.txt', 2) + blocks(b'hi') + b'\x04' + END),
    'no-size': (3, frame(0, b'nosize.bin\0', 128) + blocks(A) + b'\x04' + END),
    'cancel': (3, header(b'fw.bin', len(A)) + blocks(A[:128]) + b'\x18\x18\x18\x18\x18'),
    'empty-batch': (3, END),
}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
os.makedirs(out, exist_ok=True)
for name, (options, data) in cases.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(bytes([options]) + data)
print(len(cases), 'inputs in', out)
