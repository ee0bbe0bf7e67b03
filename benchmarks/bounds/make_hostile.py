#!/usr/bin/env python3
"""Writes the hostile pages of the work-bounds benchmark into a folder.

    make_hostile.py DIR

text_bomb.pdf     content inflating to 200 MiB of one-glyph-high text
operator_bomb.pdf content inflating to 2000 MiB of colour operators
line_bomb.pdf     content inflating to 200 MiB of stroked lines
type3_loop.pdf    a Type 3 glyph that draws itself
image_bomb.pdf    one 60000 x 60000 grey picture, deflated twice
media_box.pdf     a 600-byte page whose MediaBox is 18446744073709551615 x 2147483647

    make_hostile.py --scan JPEG PAGES OUT.pdf

writes an ordinary scan instead: PAGES Letter pages, each the 300 dpi grey JPEG
under its recognised text in a font that is not embedded (archival copies draw
such pages).
"""
import os
import sys
import zlib


def pdf(objects, trailer="/Root 1 0 R"):
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d %s >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, trailer.encode(), xref)
    return bytes(out)


def stream(entries, data):
    return b"<< %s /Length %d >>\nstream\n" % (entries, len(data)) + data + b"\nendstream"


def deflated(unit, megabytes):
    z = zlib.compressobj(9)
    chunk = unit * ((1 << 20) // len(unit))
    parts = [z.compress(chunk) for _ in range(megabytes)]
    parts.append(z.flush())
    return b"".join(parts)


def page(content_obj, resources=b"<< /Font << /F1 5 0 R >> >>", box=b"[0 0 612 792]"):
    return [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox %s /Contents 4 0 R /Resources %s >>" % (box, resources),
            content_obj, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]


def bomb(unit, megabytes):
    return pdf(page(stream(b"/Filter /FlateDecode", deflated(unit, megabytes))))


def type3_loop():
    glyph = stream(b"", b"1 0 0 0 1 1 d1 BT /T3 1 Tf (a) Tj ET 0 0 1 1 re f")
    objs = page(stream(b"", b"BT /T3 24 Tf 72 700 Td (a) Tj ET"), resources=b"<< /Font << /T3 5 0 R >> >>")
    objs[4] = (b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /FirstChar 97 "
               b"/LastChar 97 /Widths [1] /Encoding << /Differences [97 /a] >> /CharProcs << /a 6 0 R >> "
               b"/Resources << /Font << /T3 5 0 R >> >> >>")
    objs.append(glyph)
    return pdf(objs)


def image_bomb(side):
    once = deflated(b"\0" * 4096, side * side >> 20)
    twice = zlib.compress(once, 9)
    objs = page(stream(b"", b"q 612 0 0 792 0 0 cm /Im1 Do Q"), resources=b"<< /XObject << /Im1 5 0 R >> >>")
    objs[4] = stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
                     b"/BitsPerComponent 8 /Filter [/FlateDecode /FlateDecode]" % (side, side), twice)
    return pdf(objs)


def media_box():
    objs = page(stream(b"", b"BT /F1 24 Tf 72 700 Td (Hello) Tj ET 0 0 100 100 re f"),
                box=b"[0 0 18446744073709551615 2147483647]")
    objs[4] = b"<< /Type /Font /Subtype /TrueType /BaseFont /ArialMT /FirstChar 32 /LastChar 126 >>"
    return pdf(objs)


def scan(jpeg_path, pages):
    jpeg = open(jpeg_path, "rb").read()
    # The JPEG's size from its first start-of-frame marker.
    i = 2
    while jpeg[i + 1] not in (0xC0, 0xC1, 0xC2):
        i += 2 + int.from_bytes(jpeg[i + 2:i + 4], "big")
    height, width = int.from_bytes(jpeg[i + 5:i + 7], "big"), int.from_bytes(jpeg[i + 7:i + 9], "big")
    kids = " ".join("%d 0 R" % (3 + 2 * k) for k in range(pages)).encode()
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages)]
    image = 3 + 2 * pages
    for k in range(pages):
        objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                    b"/Resources << /XObject << /Im1 %d 0 R >> /Font << /F1 %d 0 R >> >> >>"
                    % (4 + 2 * k, image, image + 1))
        # The picture, and its recognised text, invisible, in a font not embedded.
        objs.append(stream(b"", b"q 612 0 0 792 0 0 cm /Im1 Do Q BT 3 Tr /F1 11 Tf 72 700 Td "
                                b"(Minutes of the meeting held on the first of the month) Tj ET"))
    objs.append(stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
                       b"/BitsPerComponent 8 /Filter /DCTDecode" % (width, height), jpeg))
    objs.append(b"<< /Type /Font /Subtype /TrueType /BaseFont /ArialMT /FirstChar 32 /LastChar 126 >>")
    return pdf(objs)


def main():
    if sys.argv[1] == "--scan":
        with open(sys.argv[4], "wb") as f:
            f.write(scan(sys.argv[2], int(sys.argv[3])))
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {
        "text_bomb.pdf": lambda: bomb(b"BT /F1 1 Tf 10 10 Td (AAAAAAAAAAAAAAAAAAAAAAAA) Tj ET\n", 200),
        "operator_bomb.pdf": lambda: bomb(b"1 0 0 0 k\n", 2000),
        "line_bomb.pdf": lambda: bomb(b"0 0 m 10 10 l S\n", 200),
        "type3_loop.pdf": type3_loop,
        "image_bomb.pdf": lambda: image_bomb(60000),
        "media_box.pdf": media_box,
    }
    for name, make in files.items():
        path = os.path.join(out, name)
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(make())


if __name__ == "__main__":
    main()
