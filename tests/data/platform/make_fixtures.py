#!/usr/bin/env python3
"""Makes the bitmap and PNG fixtures of the platform tests.

Pictures are small (5 x 6, padded rows at every depth) with colours that differ in every
pixel or in an asymmetric pattern, so swapped channels and flipped rows or columns show.

  bmp/NAME.bmp, png/NAME.png   files written by ImageMagick, or by this script for layouts
                               ImageMagick does not write (top-down rows, masks in odd places,
                               RLE4, OS/2 2.x headers, short palettes)
  bmp/NAME.ppm, png/NAME.ppm   the expected 24-bit picture: ImageMagick's own decode of the
                               file, or, where noted, the value computed here
  malformed/FAULT.bmp|.png     one good file broken in one way, named after the fault

Run from anywhere: python3 tests/data/platform/make_fixtures.py (needs ImageMagick `convert`).
"""
import os
import shutil
import struct
import subprocess
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BMP = os.path.join(HERE, "bmp")
PNG = os.path.join(HERE, "png")
BAD = os.path.join(HERE, "malformed")
W, H = 5, 6


def colours30(x, y):
    # 30 colours, distinct in the top five bits of every channel, red != green != blue.
    return (0x10 + 48 * x, 0x08 + 40 * y, (x * 6 + y) * 8)


PALETTE12 = [(255, 0, 0), (0, 128, 0), (0, 0, 255), (255, 255, 0), (255, 0, 255), (0, 255, 255),
             (128, 0, 0), (0, 0, 128), (128, 128, 0), (64, 64, 64), (255, 255, 255), (0, 0, 0)]


def colours12(x, y):
    return PALETTE12[(x + 2 * y) % 12]


LETTER_F = ["11111", "10000", "11110", "10000", "10000", "10000"]


def letter_f(x, y):
    return (220, 20, 30) if LETTER_F[y][x] == "1" else (10, 40, 200)


def write_ppm(path, width, height, pixel):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        for y in range(height):
            for x in range(width):
                f.write(bytes(pixel(x, y)))


def write_ppm_rows(path, rows):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (len(rows[0]), len(rows)))
        for row in rows:
            for p in row:
                f.write(bytes(p))


def run(*args):
    subprocess.run(["convert", *args], check=True)


def im_expected(picture, ppm):
    """ImageMagick's decode of picture, alpha dropped, as 8-bit PPM."""
    run(picture, "-alpha", "off", "-depth", "8", "ppm:" + ppm)


def read_ppm(path):
    data = open(path, "rb").read()
    parts = data.split(maxsplit=4)
    assert parts[0] == b"P6" and parts[3] == b"255"
    width, height = int(parts[1]), int(parts[2])
    body = parts[4]
    return [[tuple(body[3 * (y * width + x):3 * (y * width + x) + 3]) for x in range(width)] for y in range(height)]


def widen(v, bits):
    """A channel of `bits` bits to 8 by repeating its bits from the top (or keeping the top 8)."""
    out, shift = 0, 8 - bits
    while shift > -bits:
        out |= v << shift if shift >= 0 else v >> -shift
        shift -= bits
    return out & 0xFF


def decode_masked(path):
    """Rows of a 16- or 32-bit bitmap with masks in a V4/V5 header, channels widened as above."""
    data = open(path, "rb").read()
    offset, size, width, height, bpp, compression = parse_bmp(data)
    masks = struct.unpack_from("<3I", data, 54)
    stride = (width * bpp + 31) // 32 * 4
    rows = []
    for n in range(height):
        start = offset + (height - 1 - n) * stride
        row = []
        for x in range(width):
            v = int.from_bytes(data[start + x * bpp // 8:start + (x + 1) * bpp // 8], "little")
            row.append(tuple(widen((v & m) >> ((m & -m).bit_length() - 1), bin(m).count("1")) for m in masks))
        rows.append(row)
    return rows


# ---- bitmap headers ----

def info_header(size, width, height, bpp, compression=0, clr_used=0, masks=None, image_bytes=0):
    h = struct.pack("<IiiHHIIiiII", size, width, height, 1, bpp, compression, image_bytes, 0, 0, clr_used, 0)
    if size > 40:
        m = list(masks or [0, 0, 0, 0]) + [0] * 4
        h += struct.pack("<4I", *m[:4])
    return (h + bytes(size))[:size]


def bmp_file(header, palette_bytes, pixels, extra=b""):
    offset = 14 + len(header) + len(extra) + len(palette_bytes)
    body = header + extra + palette_bytes + pixels
    return b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, offset) + body


def rows_of(width, height, bpp, pixel_bytes, bottom_up=True):
    """Rows padded to 4 bytes; pixel_bytes(x, y) gives the bytes (or packed bits) of a row."""
    stride = (width * bpp + 31) // 32 * 4
    out = b""
    for y in (range(height - 1, -1, -1) if bottom_up else range(height)):
        row = pixel_bytes(y)
        out += row + bytes(stride - len(row))
    return out


def parse_bmp(data):
    """(offset, header size, width, height, bpp, compression) of a Windows bitmap file."""
    offset = struct.unpack_from("<I", data, 10)[0]
    size = struct.unpack_from("<I", data, 14)[0]
    if size == 12:
        width, height, _, bpp = struct.unpack_from("<HHHH", data, 18)
        return offset, size, width, height, bpp, 0
    width, height, _, bpp, compression = struct.unpack_from("<iiHHI", data, 18)
    return offset, size, width, height, bpp, compression


def check_bmp(path, size, bpp, compression):
    got = parse_bmp(open(path, "rb").read())
    assert (got[1], got[4], got[5]) == (size, bpp, compression), (path, got)


def make_bitmaps(tmp):
    c30 = os.path.join(tmp, "colours30.ppm")
    c12 = os.path.join(tmp, "colours12.ppm")
    f2 = os.path.join(tmp, "letter_f.ppm")
    write_ppm(c30, W, H, colours30)
    write_ppm(c12, W, H, colours12)
    write_ppm(f2, W, H, letter_f)

    # Written by ImageMagick: every depth it writes, and the OS/2 core header.
    def im_to(name, source, fmt, *options, header, bpp, compression=0):
        path = os.path.join(BMP, name + ".bmp")
        run(source, *options, fmt + ":" + path)
        check_bmp(path, header, bpp, compression)
        im_expected(path, os.path.join(BMP, name + ".ppm"))

    im_to("palette_1bit", f2, "BMP3", "-type", "Palette", "-compress", "None", header=40, bpp=1)
    im_to("palette_4bit", c12, "BMP3", "-type", "Palette", "-compress", "None", header=40, bpp=4)
    im_to("palette_8bit", c30, "BMP3", "-type", "Palette", "-compress", "None", header=40, bpp=8)
    im_to("rgb_24bit", c30, "BMP3", "-type", "TrueColor", header=40, bpp=24)
    im_to("rle8", c30, "BMP3", "-type", "Palette", "-compress", "RLE", header=40, bpp=8, compression=1)
    im_to("bitfields_565_v5", c30, "BMP", "-type", "TrueColor", "-define", "bmp:subtype=RGB565",
          header=124, bpp=16, compression=3)
    im_to("bitfields_555_v5", c30, "BMP", "-type", "TrueColor", "-define", "bmp:subtype=RGB555",
          header=124, bpp=16, compression=3)
    alpha = ["-alpha", "set", "-channel", "A", "-fx", "(i+j)/10", "+channel"]
    im_to("bitfields_4444_alpha_v5", c30, "BMP", *alpha, "-define", "bmp:subtype=ARGB4444",
          header=124, bpp=16, compression=3)
    # ImageMagick reads 4-bit channels as v * 16 (white is 240); the widened values are meant.
    write_ppm_rows(os.path.join(BMP, "bitfields_4444_alpha_v5.ppm"),
                   decode_masked(os.path.join(BMP, "bitfields_4444_alpha_v5.bmp")))
    # Its 5- and 6-bit channels are widened the same way: the two decodes agree.
    for name in ("bitfields_565_v5", "bitfields_555_v5"):
        assert decode_masked(os.path.join(BMP, name + ".bmp")) == read_ppm(os.path.join(BMP, name + ".ppm")), name
    im_to("bitfields_1555_alpha_v5", c30, "BMP", *alpha, "-define", "bmp:subtype=ARGB1555",
          header=124, bpp=16, compression=3)
    im_to("bitfields_32bit_alpha_v5", c30, "BMP", *alpha, header=124, bpp=32, compression=3)
    im_to("core_1bit", f2, "BMP2", "-type", "Palette", header=12, bpp=1)
    im_to("core_4bit", c12, "BMP2", "-type", "Palette", header=12, bpp=4)
    im_to("core_8bit", c30, "BMP2", "-type", "Palette", header=12, bpp=8)
    im_to("core_24bit", c30, "BMP2", "-type", "TrueColor", header=12, bpp=24)

    def ours(name, data, expected=None):
        """A file this script writes; expected rows, or ImageMagick's decode when None."""
        path = os.path.join(BMP, name + ".bmp")
        open(path, "wb").write(data)
        ppm = os.path.join(BMP, name + ".ppm")
        if expected is None:
            im_expected(path, ppm)
        else:
            write_ppm_rows(ppm, expected)

    rgb30 = [[colours30(x, y) for x in range(W)] for y in range(H)]

    def bgr24(y):
        return b"".join(bytes(colours30(x, y)[::-1]) for x in range(W))

    # Rows stored top to bottom (negative height).
    ours("rgb_24bit_top_down", bmp_file(info_header(40, W, -H, 24), b"", rows_of(W, H, 24, bgr24, bottom_up=False)))

    # The palette of the 8-bit file, reused by the layouts below.
    p8 = open(os.path.join(BMP, "palette_8bit.bmp"), "rb").read()
    p8_offset = parse_bmp(p8)[0]
    palette8 = p8[54:p8_offset]
    indexes8 = []
    stride8 = (W + 3) // 4 * 4
    for row in range(H):
        start = p8_offset + row * stride8
        indexes8.insert(0, p8[start:start + W])  # file rows are bottom-up
    ours("palette_8bit_top_down",
         bmp_file(info_header(40, W, -H, 8, clr_used=len(palette8) // 4), palette8,
                  rows_of(W, H, 8, lambda y: indexes8[y], bottom_up=False)))

    # A palette of 4 entries while the pixels use indexes up to 29: the rest read as black.
    short = palette8[:16]

    def short_colour(i):
        return tuple(palette8[4 * i:4 * i + 3][::-1]) if i < 4 else (0, 0, 0)

    ours("palette_short_indexes_beyond",
         bmp_file(info_header(40, W, H, 8, clr_used=4), short, rows_of(W, H, 8, lambda y: indexes8[y])),
         [[short_colour(indexes8[y][x]) for x in range(W)] for y in range(H)])
    # A colour count far beyond 256: only the entries an 8-bit index can reach are read.
    huge = bytearray(p8)
    struct.pack_into("<I", huge, 46, 0xFFFFFFFF)
    ours("palette_count_huge", bytes(huge), im_decode_bytes(p8, tmp))

    # 16 bits without masks: 5-5-5, top bit unused (set here, and ignored).
    def x555(y):
        out = b""
        for x in range(W):
            r, g, b = colours30(x, y)
            out += struct.pack("<H", 0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
        return out

    ours("rgb_16bit_555", bmp_file(info_header(40, W, H, 16), b"", rows_of(W, H, 16, x555)))

    # 32 bits without masks: B, G, R and a fourth byte that carries nothing.
    def x888(y):
        return b"".join(bytes(colours30(x, y)[::-1]) + bytes([0x7F]) for x in range(W))

    ours("rgb_32bit", bmp_file(info_header(40, W, H, 32), b"", rows_of(W, H, 32, x888)))

    # Masks after a 40-byte header: 5-6-5.
    def x565(y):
        out = b""
        for x in range(W):
            r, g, b = colours30(x, y)
            out += struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
        return out

    ours("bitfields_565_info_header",
         bmp_file(info_header(40, W, H, 16, compression=3), b"", rows_of(W, H, 16, x565),
                  extra=struct.pack("<3I", 0xF800, 0x07E0, 0x001F)))
    # Four masks after a 40-byte header (BI_ALPHABITFIELDS); ImageMagick does not read these.
    ours("alphabitfields_32bit_info_header",
         bmp_file(info_header(40, W, H, 32, compression=6), b"", rows_of(W, H, 32, x888),
                  extra=struct.pack("<4I", 0xFF0000, 0xFF00, 0xFF, 0xFF000000)), rgb30)
    # Masks inside a 56-byte header, 5-6-5.
    ours("bitfields_565_v3_header",
         bmp_file(info_header(56, W, H, 16, compression=3, masks=[0xF800, 0x07E0, 0x001F, 0]), b"",
                  rows_of(W, H, 16, x565)))

    # V4 header, 32 bits with red in the low byte (R, G, B, X order in the file).
    def rgbx(y):
        return b"".join(bytes(colours30(x, y)) + bytes([0x33]) for x in range(W))

    ours("bitfields_32bit_rgbx_v4",
         bmp_file(info_header(108, W, H, 32, compression=3, masks=[0xFF, 0xFF00, 0xFF0000, 0]), b"",
                  rows_of(W, H, 32, rgbx)))

    # 10-bit channels (2-10-10-10) keep their top 8 bits; computed here.
    ten = [[(x * 211 + y * 37) % 1024, (x * 97 + y * 173 + 5) % 1024, (x * 29 + y * 251 + 511) % 1024]
           for y in range(H) for x in range(W)]
    ten[0] = [0, 1023, 2]      # ends, and a value just above 0
    ten[1] = [514, 513, 1021]  # low bits that must be dropped

    def x1010(y):
        return b"".join(struct.pack("<I", 0xC0000000 | ten[y * W + x][0] << 20 | ten[y * W + x][1] << 10 |
                                    ten[y * W + x][2]) for x in range(W))

    def scale10(v):
        return widen(v, 10)

    ours("bitfields_10bit_v5",
         bmp_file(info_header(124, W, H, 32, compression=3, masks=[0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000]), b"",
                  rows_of(W, H, 32, x1010)),
         [[tuple(scale10(v) for v in ten[y * W + x]) for x in range(W)] for y in range(H)])

    # OS/2 2.x header of 64 bytes, 24 bits.
    ours("os2_v2_24bit", bmp_file(info_header(64, W, H, 24), b"", rows_of(W, H, 24, bgr24)))

    # RLE4 written here (ImageMagick writes RLE8 only) with every kind of code: runs whose two
    # nibbles alternate, literal runs of odd length with padding, a move, an early end of line,
    # and an end of picture before the top row, whose pixels keep palette entry 0.
    p4 = open(os.path.join(BMP, "palette_4bit.bmp"), "rb").read()
    p4_offset = parse_bmp(p4)[0]
    palette4 = p4[54:p4_offset]
    rgb4 = read_ppm(os.path.join(BMP, "palette_4bit.ppm"))
    index_of = {tuple(palette4[4 * i:4 * i + 3][::-1]): i for i in range(len(palette4) // 4)}
    idx = [[index_of[p] for p in row] for row in rgb4]  # top to bottom
    lines = [idx[H - 1 - n] for n in range(H)]  # bottom to top
    rle = b""
    rle += bytes([5, lines[0][0] << 4 | lines[0][1]]) + b"\x00\x00"            # run of two alternating nibbles
    rle += bytes([0, 5, lines[1][0] << 4 | lines[1][1], lines[1][2] << 4 | lines[1][3], lines[1][4] << 4, 0])
    rle += b"\x00\x00"
    rle += bytes([0, 3, lines[2][0] << 4 | lines[2][1], lines[2][2] << 4]) + b"\x00\x02\x02\x00"  # move right 2
    rle += b"\x00\x00"                                                          # line 2 ends early
    rle += b"\x00\x02\x00\x01"                                                  # move up one line
    rle += bytes([0, 5, lines[4][0] << 4 | lines[4][1], lines[4][2] << 4 | lines[4][3], lines[4][4] << 4, 0])
    rle += b"\x00\x01"                                                          # end: top row untouched
    # ImageMagick reads two bytes past the end of picture, so zeros follow it.
    rle += bytes(2)
    expect4 = [[None] * W for _ in range(H)]
    entry0 = tuple(palette4[0:3][::-1])

    def colour4(i):
        return tuple(palette4[4 * i:4 * i + 3][::-1])

    for n in range(H):
        for x in range(W):
            expect4[H - 1 - n][x] = entry0
    for x in range(W):
        expect4[H - 1][x] = colour4(lines[0][0] if x % 2 == 0 else lines[0][1])
        expect4[H - 2][x] = colour4(lines[1][x])
        expect4[H - 5][x] = colour4(lines[4][x])
    for x in range(3):
        expect4[H - 3][x] = colour4(lines[2][x])
    rle4_file = bmp_file(info_header(40, W, H, 4, compression=2, clr_used=len(palette4) // 4,
                                     image_bytes=len(rle)), palette4, rle)
    ours("rle4", rle4_file)
    got = read_ppm(os.path.join(BMP, "rle4.ppm"))
    assert got == expect4, "ImageMagick reads the RLE4 file differently from the layout meant here"

    # RLE8 written here: an odd literal run (padded), a move that crosses lines, a run past the
    # right edge (clipped), and a missing end of picture after the last line.
    lines8 = [indexes8[H - 1 - n] for n in range(H)]
    rle = b""
    rle += bytes([0, 5]) + bytes(lines8[0]) + b"\x00" + b"\x00\x00"
    rle += bytes([2, lines8[1][0], 3, lines8[1][2]]) + b"\x00\x00"
    rle += bytes([0, 3]) + bytes(lines8[2][:3]) + b"\x00" + b"\x00\x02\x01\x01"  # to x = 4 of line 3
    rle += bytes([1, lines8[3][4]]) + b"\x00\x00"
    rle += bytes([9, lines8[4][1]]) + b"\x00\x00"                                 # 9 pixels: 4 clipped
    rle += bytes([0, 5]) + bytes(lines8[5]) + b"\x00" + b"\x00\x00"
    rle += b"\x00\x01" + bytes(2)
    ours("rle8_literal_move_clip",
         bmp_file(info_header(40, W, H, 8, compression=1, clr_used=len(palette8) // 4, image_bytes=len(rle)),
                  palette8, rle))
    expect8 = [[tuple(palette8[0:3][::-1])] * W for _ in range(H)]
    col8 = [tuple(palette8[4 * i:4 * i + 3][::-1]) for i in range(len(palette8) // 4)]
    expect8[H - 1] = [col8[i] for i in lines8[0]]
    expect8[H - 2] = [col8[lines8[1][0]]] * 2 + [col8[lines8[1][2]]] * 3
    expect8[H - 3] = [col8[i] for i in lines8[2][:3]] + [col8[0]] * 2
    expect8[H - 4] = [col8[0]] * 4 + [col8[lines8[3][4]]]
    expect8[H - 5] = [col8[lines8[4][1]]] * 5
    expect8[H - 6] = [col8[i] for i in lines8[5]]
    assert read_ppm(os.path.join(BMP, "rle8_literal_move_clip.ppm")) == expect8, \
        "ImageMagick reads the RLE8 file differently from the layout meant here"


def im_decode_bytes(bmp, tmp):
    path = os.path.join(tmp, "probe.bmp")
    ppm = os.path.join(tmp, "probe.ppm")
    open(path, "wb").write(bmp)
    im_expected(path, ppm)
    return read_ppm(ppm)


# ---- PNG ----

def png_ihdr(path):
    data = open(path, "rb").read()
    width, height, depth, colour, _, _, interlace = struct.unpack_from(">IIBBBBB", data, 16)
    return depth, colour, interlace


def make_pngs(tmp):
    c30 = os.path.join(tmp, "colours30.ppm")
    write_ppm(c30, W, H, colours30)
    big = os.path.join(tmp, "gradient.ppm")
    write_ppm(big, 17, 9, lambda x, y: ((x * 15) % 256, (y * 29 + x * 3) % 256, (255 - x * 13 - y * 7) % 256))
    alpha = ["-alpha", "set", "-channel", "A", "-fx", "(i+j)/10", "+channel"]
    # 16-bit channels whose low bytes matter: scaled so values are not multiples of 257.
    deep = ["-depth", "16", "-evaluate", "multiply", "0.9173", "-evaluate", "add", "97"]
    grey = ["-colorspace", "Gray"]

    def make(name, source, pre, fmt, depth, colour, interlace=0):
        path = os.path.join(PNG, name + ".png")
        # No date chunks, so that making the fixtures again gives the same bytes.
        run(source, *pre, "-define", "png:exclude-chunks=date,time", fmt + ":" + path)
        assert png_ihdr(path) == (depth, colour, interlace), (name, png_ihdr(path))
        if depth < 16:
            im_expected(path, os.path.join(PNG, name + ".ppm"))
            return
        # 16-bit samples are meant to round to 8 bits (v * 255 / 65535 to nearest); ImageMagick's
        # own reduction drops the low byte, so its 16-bit decode is rounded here.
        deep_ppm = os.path.join(tmp, name + ".ppm")
        run(path, "-alpha", "off", "-depth", "16", "ppm:" + deep_ppm)
        data = open(deep_ppm, "rb").read()
        parts = data.split(maxsplit=4)
        assert parts[0] == b"P6" and parts[3] == b"65535"
        width, height, body = int(parts[1]), int(parts[2]), parts[4]
        values = [int.from_bytes(body[2 * i:2 * i + 2], "big") for i in range(3 * width * height)]
        rounded = [(2 * v * 255 + 65535) // (2 * 65535) for v in values]
        write_ppm_rows(os.path.join(PNG, name + ".ppm"),
                       [[tuple(rounded[3 * (y * width + x):3 * (y * width + x) + 3]) for x in range(width)]
                        for y in range(height)])

    make("palette", c30, [], "PNG8", 8, 3)
    make("palette_transparent", c30, ["-transparent", "rgb(16,8,0)"], "PNG8", 8, 3)
    make("rgb_8bit", c30, [], "PNG24", 8, 2)
    make("rgba_8bit", c30, alpha, "PNG32", 8, 6)
    make("rgb_16bit", c30, deep, "PNG48", 16, 2)
    make("rgba_16bit", c30, deep + alpha, "PNG64", 16, 6)
    for depth in (1, 2, 4, 8, 16):
        levels = ["-colorspace", "Gray", "-depth", str(depth)] + (deep if depth == 16 else [])
        make("grey_%dbit" % depth, c30, levels + ["-define", "png:color-type=0", "-define", "png:bit-depth=%d" % depth],
             "PNG", depth, 0)
    make("grey_alpha_8bit", c30, grey + alpha + ["-define", "png:color-type=4"], "PNG", 8, 4)
    make("interlaced_rgb", big, ["-interlace", "PNG"], "PNG24", 8, 2, 1)
    make("interlaced_palette", big, ["-interlace", "PNG", "-colors", "50"], "PNG8", 8, 3, 1)

    # Every 16-bit grey value once: 256 x 256, sample at (x, y) = 256 y + x. The test computes
    # the rounded 8-bit values itself.
    raw = b"".join(b"\x01" + bytes([y, 0]) + bytes([0, 1]) * 255 for y in range(256))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 256, 256, 16, 0, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    path = os.path.join(PNG, "grey_16bit_every_value.png")
    open(path, "wb").write(png)
    probe = os.path.join(tmp, "every_value.pgm")
    run(path, "-depth", "16", "pgm:" + probe)
    body = open(probe, "rb").read().split(maxsplit=4)[4]
    assert all(int.from_bytes(body[2 * v:2 * v + 2], "big") == v for v in range(65536)), "ImageMagick disagrees"


# ---- malformed files ----

def make_malformed():
    good24 = open(os.path.join(BMP, "rgb_24bit.bmp"), "rb").read()
    good8 = open(os.path.join(BMP, "palette_8bit.bmp"), "rb").read()
    good16 = open(os.path.join(BMP, "bitfields_565_info_header.bmp"), "rb").read()
    rle8 = open(os.path.join(BMP, "rle8_literal_move_clip.bmp"), "rb").read()
    png = open(os.path.join(PNG, "rgb_8bit.png"), "rb").read()

    def put(name, data):
        open(os.path.join(BAD, name), "wb").write(data)

    def patched(data, offset, fmt, *values):
        out = bytearray(data)
        struct.pack_into(fmt, out, offset, *values)
        return bytes(out)

    put("empty_file.bmp", b"")
    put("not_bm_signature.bmp", b"BA" + good24[2:])
    put("file_header_cut.bmp", good24[:10])
    put("info_header_cut.bmp", good24[:30])
    put("pixels_cut.bmp", good24[:-7])
    put("palette_cut.bmp", good8[:54 + 300])
    put("header_size_unknown.bmp", patched(good24, 14, "<I", 41))
    put("header_size_huge.bmp", patched(good24, 14, "<I", 0xFFFFFFF0))
    put("width_zero.bmp", patched(good24, 18, "<i", 0))
    put("width_negative.bmp", patched(good24, 18, "<i", -5))
    put("height_zero.bmp", patched(good24, 22, "<i", 0))
    put("height_int_min.bmp", patched(good24, 22, "<i", -2 ** 31))
    put("size_absurd.bmp", patched(good24, 18, "<ii", 60000, 60000))
    put("size_int_max.bmp", patched(good24, 18, "<ii", 2 ** 31 - 1, -(2 ** 31 - 1)))
    # Within the platform's picture limit, but far beyond the data: refused before allocating.
    put("size_beyond_data.bmp", patched(good24, 18, "<ii", 16000, 16000))
    put("bitcount_0.bmp", patched(good24, 28, "<H", 0))
    put("bitcount_2.bmp", patched(good24, 28, "<H", 2))
    put("bitcount_64.bmp", patched(good24, 28, "<H", 64))
    put("compression_jpeg.bmp", patched(good24, 30, "<I", 4))
    put("compression_png.bmp", patched(good24, 30, "<I", 5))
    put("compression_unknown.bmp", patched(good24, 30, "<I", 0x7FFFFFFF))
    put("rle8_on_24bit.bmp", patched(good24, 30, "<I", 1))
    put("bitfields_on_8bit.bmp", patched(good8, 30, "<I", 3))
    put("rle8_top_down.bmp", patched(rle8, 22, "<i", -H))
    put("pixel_offset_beyond_end.bmp", patched(good24, 10, "<I", 0xFFFFFFFF))
    put("pixel_offset_inside_header.bmp", patched(good24, 10, "<I", 20))
    put("mask_not_contiguous.bmp", patched(good16, 54, "<I", 0xF00F))
    put("mask_beyond_16_bits.bmp", patched(good16, 54, "<I", 0x1F0000))
    put("rle8_cut_in_literal.bmp", rle8[:parse_bmp(rle8)[0] + 4])
    put("rle8_cut_before_end.bmp", rle8[:parse_bmp(rle8)[0] + 9])
    put("rle8_no_data.bmp", rle8[:parse_bmp(rle8)[0]])
    # Cut codes under a header of 16000 x 16000 pixels: refused before the picture is allocated.
    put("rle8_cut_size_beyond_data.bmp", patched(rle8[:parse_bmp(rle8)[0] + 9], 18, "<ii", 16000, 16000))

    put("png_empty_file.png", b"")
    put("png_not_signature.png", b"\x89PNX" + png[4:])
    put("png_cut_in_header.png", png[:20])
    put("png_cut_in_data.png", png[:len(png) - 30])
    put("png_no_end_chunk.png", png[:len(png) - 12])
    bad_crc = bytearray(png)
    bad_crc[29] ^= 0xFF  # last CRC byte of IHDR
    put("png_header_crc.png", bytes(bad_crc))
    # IHDR of width 0: correct CRC, invalid value.
    ihdr = bytearray(png[12:29])
    struct.pack_into(">I", ihdr, 4, 0)
    put("png_width_zero.png", png[:12] + bytes(ihdr) + struct.pack(">I", zlib.crc32(bytes(ihdr))) + png[33:])
    # 16000 x 16000 pixels claimed by a file of a few hundred bytes.
    ihdr = bytearray(png[12:29])
    struct.pack_into(">II", ihdr, 4, 16000, 16000)
    put("png_size_beyond_data.png", png[:12] + bytes(ihdr) + struct.pack(">I", zlib.crc32(bytes(ihdr))) + png[33:])
    # Bit depth 3 does not exist.
    ihdr = bytearray(png[12:29])
    ihdr[12] = 3
    put("png_bit_depth_3.png", png[:12] + bytes(ihdr) + struct.pack(">I", zlib.crc32(bytes(ihdr))) + png[33:])


def main():
    for folder in (BMP, PNG, BAD):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    with tempfile.TemporaryDirectory() as tmp:
        make_bitmaps(tmp)
        make_pngs(tmp)
    make_malformed()


if __name__ == "__main__":
    main()
