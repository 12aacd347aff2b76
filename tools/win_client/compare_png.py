#!/usr/bin/env python3
"""compare_png.py TOLERANCE A_DIR B_DIR NAME...: compares A_DIR/NAME with
B_DIR/NAME, 8-bit RGBA PNG files of the same size, pixel by pixel.

Prints one line per file: identical, or the largest difference of any
channel and how many pixels differ. Exits 1 when a file is missing, the sizes
differ or a channel differs by more than TOLERANCE; 0 otherwise. Only the
standard library: the files are the simple ones our own writers make
(non-interlaced RGBA, 8 bits a sample)."""
import struct
import sys
import zlib


def read_rgba(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    at, idat, header = 8, [], None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        raise ValueError("not an 8-bit non-interlaced RGBA PNG file")
    raw = zlib.decompress(b"".join(idat))
    stride = width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            corner = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + pred) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, b"".join(rows)


def main():
    tolerance, a_dir, b_dir, names = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
    failed = 0
    for name in names:
        try:
            a = read_rgba(f"{a_dir}/{name}")
            b = read_rgba(f"{b_dir}/{name}")
        except (OSError, ValueError) as e:
            print(f"{name}: {e}")
            failed += 1
            continue
        if a[:2] != b[:2]:
            print(f"{name}: sizes differ, {a[0]}x{a[1]} and {b[0]}x{b[1]}")
            failed += 1
            continue
        worst, pixels = 0, 0
        pa, pb = a[2], b[2]
        for i in range(0, len(pa), 4):
            if pa[i:i + 4] != pb[i:i + 4]:
                pixels += 1
                worst = max(worst, *(abs(pa[i + k] - pb[i + k]) for k in range(4)))
        if pixels == 0:
            print(f"{name}: identical")
        else:
            verdict = "within tolerance" if worst <= tolerance else "DIFFERENT"
            print(f"{name}: {pixels} of {a[0] * a[1]} pixels differ, by at most {worst} ({verdict})")
            failed += worst > tolerance
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
