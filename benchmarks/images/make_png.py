# Writes a large RGB PNG a row at a time (bands of colour with a diagonal
# line, so it packs small): make_png.py OUT WIDTH HEIGHT [declared-only]
# With "declared-only" the file declares the size but holds a few rows only.
import struct, sys, zlib

out, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
declared_only = len(sys.argv) > 4

def chunk(f, kind, data):
    f.write(struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))

with open(out, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n")
    chunk(f, b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    packer = zlib.compressobj(9)
    idat = bytearray()
    bands = [bytes((200, 40, 40)), bytes((40, 120, 200)), bytes((240, 240, 240))]
    rows = 4 if declared_only else height
    for y in range(rows):
        row = bytearray(bands[(y * 3) // height] * width)
        x = (y * width) // height
        row[x * 3:x * 3 + 3] = b"\0\0\0"
        idat += packer.compress(b"\0" + bytes(row))
        if len(idat) > 1 << 20:
            chunk(f, b"IDAT", bytes(idat))
            idat.clear()
    idat += packer.flush()
    chunk(f, b"IDAT", bytes(idat))
    chunk(f, b"IEND", b"")
