#!/usr/bin/env python3
"""Writes Note.bin: a MacBinary II file of a SimpleText document ('TEXT'/'ttxt')
with a small resource fork (one 'STR ' resource), made once for the sample
floppy. Run it again to rebuild the file byte for byte."""
import os
import struct

NAME = b"Kestrel Note"
DATA = b"This note came from a MacBinary file.\rIts resource fork holds one 'STR ' resource.\r"
STRING = b"Made by Kestrel"
MAC_DATE = 0xE0A1B2C0   # a fixed date in 2023, so the file never changes


def resource_fork():
    data = struct.pack(">I", len(STRING) + 1) + bytes([len(STRING)]) + STRING
    type_list = struct.pack(">H", 0) + b"STR " + struct.pack(">HH", 0, 10)
    refs = struct.pack(">hH", 128, 0xFFFF) + bytes([0]) + (0).to_bytes(3, "big") + bytes(4)
    map_len = 28 + len(type_list) + len(refs)
    data_off, map_off = 256, 256 + len(data)
    header = struct.pack(">IIII", data_off, map_off, len(data), map_len)
    rmap = header + bytes(4) + bytes(2) + struct.pack(">HHH", 0, 28, map_len)
    return header + bytes(240) + data + rmap + type_list + refs


def crc16_xmodem(b):
    crc = 0
    for byte in b:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def main():
    rsrc = resource_fork()
    h = bytearray(128)
    h[1] = len(NAME)
    h[2:2 + len(NAME)] = NAME
    h[65:69] = b"TEXT"
    h[69:73] = b"ttxt"
    struct.pack_into(">II", h, 83, len(DATA), len(rsrc))
    struct.pack_into(">II", h, 91, MAC_DATE, MAC_DATE)
    h[122] = h[123] = 129
    struct.pack_into(">H", h, 124, crc16_xmodem(h[:124]))
    pad = (-len(DATA)) % 128
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "Note.bin")
    with open(out, "wb") as f:
        # Readers such as hcopy -m read the resource fork in whole
        # 128-byte blocks too.
        f.write(bytes(h) + DATA + bytes(pad) + rsrc + bytes((-len(rsrc)) % 128))


if __name__ == "__main__":
    main()
