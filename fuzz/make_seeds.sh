#!/bin/bash
# make_seeds.sh: writes the small generated seed files of the fuzz targets into fuzz/seeds/<target>/
# (the camera corpus in tests/data/corpus, which fuzz/run.sh adds for the JPEG targets, and the
# fixtures under tests/data are seeds too, given by path when a fuzzer starts; they are not copied
# here). Needs ImageMagick, cjpeg, exiftool, python3.
# The output is deterministic for given tool versions; rerun it and commit the result.
set -euo pipefail
Here=$(cd "$(dirname "$0")" && pwd)
Seeds=$Here/seeds
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT

rm -rf "$Seeds"
mkdir -p "$Seeds"/{decode,size,exif,exifstructure,usercomment,bitmap,png,convert,heif,webp,tiff}

# Small pictures with colour in every direction; sides that are not whole MCUs.
convert -size 17x9 gradient:red-blue \( -size 17x9 gradient:yellow-black -rotate 90 -resize 17x9! \) \
    -compose multiply -composite "$Work/p17x9.ppm"
convert "$Work/p17x9.ppm" -resize 16x16! "$Work/p16x16.ppm"
convert "$Work/p17x9.ppm" -resize 8x17! "$Work/p8x17.ppm"
convert -size 1x1 xc:'#c08040' "$Work/p1x1.ppm"

# JPEG: every sampling, grey, restart intervals, optimised tables, progressive, arithmetic coding.
Jpeg() {  # Jpeg NAME PICTURE cjpeg-options...
    local Name=$1 Picture=$2
    shift 2
    cjpeg -quality 50 "$@" "$Work/$Picture.ppm" >"$Seeds/decode/$Name.jpg"
}
Jpeg s444_17x9 p17x9 -sample 1x1
Jpeg s422_17x9 p17x9 -sample 2x1
Jpeg s420_17x9 p17x9 -sample 2x2
Jpeg s440_8x17 p8x17 -sample 1x2
Jpeg s420_16x16 p16x16 -sample 2x2
Jpeg s420_1x1 p1x1 -sample 2x2
Jpeg grey_17x9 p17x9 -grayscale
Jpeg grey_2x2_factors p17x9 -grayscale -sample 2x2
Jpeg restart_every_mcu p16x16 -restart 1B
Jpeg restart_every_row p17x9 -restart 1
Jpeg optimised p17x9 -optimize
Jpeg progressive_colour p17x9 -progressive
Jpeg progressive_grey p8x17 -grayscale -progressive
Jpeg arithmetic p17x9 -arithmetic
Jpeg high_quality p16x16 -quality 100
# One scan per component.
printf '0: 0 0 0 0;\n1: 0 0 0 0;\n2: 0 0 0 0;\n' >"$Work/scans.txt"
Jpeg one_scan_per_component p17x9 -scans "$Work/scans.txt"
wrjpgcom -comment "a comment" "$Seeds/decode/s420_17x9.jpg" >"$Seeds/decode/comment.jpg"
# Optimised tables with one scan per component: a DHT before each scan, the Cr scan's redefining
# the tables the Cb scan used.
Jpeg redefined_tables p17x9 -optimize -scans "$Work/scans.txt"
# What other writers' files hold: no APP0, a COM or DHT first, fill bytes before every marker,
# other component identifiers, RGB identifiers, a DQT between scans.
python3 - "$Seeds/decode" <<'PY'
import sys, os
out = sys.argv[1]
def read(name):
    with open(os.path.join(out, name), "rb") as f:
        return bytearray(f.read())
def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes(data))
def segments(data):
    """(offset, marker, size) of every segment, RSTn and EOI; scan data passed over."""
    found, i = [], 2
    while i + 1 < len(data) and data[i] == 0xFF:
        m = data[i + 1]
        if m == 0xD9:
            found.append((i, m, 2))
            break
        size = 2 + (data[i + 2] << 8 | data[i + 3])
        found.append((i, m, size))
        i += size
        if m != 0xDA:
            continue
        while i + 1 < len(data):
            if data[i] == 0xFF and data[i + 1] != 0:
                if not 0xD0 <= data[i + 1] <= 0xD7:
                    break
                found.append((i, data[i + 1], 2))
                i += 2
            else:
                i += 2 if data[i] == 0xFF else 1
    return found
def without(data, marker):
    for at, m, size in reversed(segments(data)):
        if m == marker:
            del data[at:at + size]
    return data
def ids(data, new):
    for at, m, size in segments(data):
        if m == 0xC0:
            for c in range(data[at + 9]):
                data[at + 10 + 3 * c] = new[data[at + 10 + 3 * c] - 1]
        if m == 0xDA:
            for c in range(data[at + 4]):
                data[at + 5 + 2 * c] = new[data[at + 5 + 2 * c] - 1]
    return data
bare = without(read("s420_17x9.jpg"), 0xE0)
write("no_app0.jpg", bare)
write("comment_first.jpg", bare[:2] + b"\xff\xfe\x00\x05abc" + bare[2:])
dht = [s for s in segments(bare) if s[1] == 0xC4][0]
write("dht_first.jpg", bare[:2] + bare[dht[0]:dht[0] + dht[2]] + bare[2:dht[0]] + bare[dht[0] + dht[2]:])
filled = read("restart_every_mcu.jpg")
for at, m, size in reversed(segments(filled)):
    filled[at:at] = b"\xff\xff"
stuffed = filled.find(b"\xff\x00")
if stuffed > 0:
    filled[stuffed:stuffed] = b"\xff"
write("fill_bytes.jpg", filled)
write("ids_321.jpg", ids(read("s420_17x9.jpg"), [3, 2, 1]))
write("ids_012_scan_per_component.jpg", ids(read("one_scan_per_component.jpg"), [0, 1, 2]))
write("ids_rgb.jpg", ids(read("s444_17x9.jpg"), [0x52, 0x47, 0x42]))
perscan = read("one_scan_per_component.jpg")
last = [s for s in segments(perscan) if s[1] == 0xDA][-1]
perscan[last[0]:last[0]] = b"\xff\xdb\x00\x43\x01" + bytes(1 + k % 13 for k in range(64))
write("dqt_between_scans.jpg", perscan)
PY
# Frames libjpeg-turbo decodes for the codec: extended sequential (16-bit tables), progressive
# arithmetic coding, RGB (Adobe transform 0, identifiers R G B), YCCK.
Jpeg extended_sequential p17x9 -quality 5
Jpeg arithmetic_progressive p17x9 -arithmetic -progressive
Jpeg rgb p17x9 -rgb
convert "$Work/p17x9.ppm" -colorspace CMYK -quality 50 "$Seeds/decode/ycck.jpg"
# Damaged files: bytes lost inside a restart interval, a marker code no encoder writes inside one,
# a scan cut short (with and without EOI), a complete picture without EOI.
Jpeg restart_444 p16x16 -sample 1x1 -restart 1B
python3 - "$Seeds/decode" <<'PY'
import sys, os
d = sys.argv[1]
src = open(os.path.join(d, "restart_444.jpg"), "rb").read()
rst = [i for i in range(len(src) - 1) if src[i] == 0xFF and 0xD0 <= src[i + 1] <= 0xD7]
a = rst[0] + 2 + (rst[1] - rst[0] - 2) // 2
while src[a - 1] == 0xFF:
    a += 1
def w(name, data):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
w("damaged_interval.jpg", src[:a] + src[a + 3:])
w("bad_marker_in_interval.jpg", src[:a] + b"\xff\x05" + src[a:])
w("cut_scan.jpg", src[:a])
w("cut_scan_eoi.jpg", src[:a] + b"\xff\xd9")
w("no_eoi.jpg", src[:-2])
PY

# EXIF blocks with values of every type, in both byte orders, one with a thumbnail.
Exif() {  # Exif NAME ORDER exiftool-assignments...
    local Name=$1 Order=$2
    shift 2
    exiftool -q -q -o "$Seeds/exif/$Name.jpg" -ExifByteOrder="$Order" "$@" "$Seeds/decode/s420_17x9.jpg"
}
AllTypes=(-Make=Maker -Model="Model 1" -Software=seeds -DateTime="2020:01:02 03:04:05"
    -DateTimeOriginal="2020:01:02 03:04:05" -Orientation#=6 -XResolution=72 -YResolution=72
    -ResolutionUnit=inches -ExposureTime=1/60 -FNumber=2.8 -ExposureProgram#=2 -ISO=200
    -ExifVersion=0220 -FlashpixVersion=0100 -ComponentsConfiguration="1 2 3 0"
    -ShutterSpeedValue=1/60 -ApertureValue=2.8 -BrightnessValue=-0.5 -ExposureCompensation=-1/3
    -MaxApertureValue=2 -SubjectDistance=1.5 -MeteringMode#=5 -LightSource#=1 -Flash#=1
    -FocalLength=6.2 -ColorSpace#=1 -ExifImageWidth=17 -ExifImageHeight=9 -ExposureIndex=100
    -SensingMethod#=2 -FileSource#=3 -SceneType#=1 -FocalPlaneXResolution=3000
    -FocalPlaneResolutionUnit#=2 -GPSVersionID=2.2.0.0 -GPSLatitude=35.5 -GPSLatitudeRef=N
    -InteropIndex=R98)
Exif all_types_intel II "${AllTypes[@]}" -UserComment="plain comment"
Exif all_types_motorola MM "${AllTypes[@]}" -UserComment="plain comment"
Exif unicode_comment MM -Make=Maker -UserComment="日本語のコメント"
convert "$Work/p8x17.ppm" "$Work/thumb.jpg"
Exif thumbnail II -Make=Maker "-ThumbnailImage<=$Work/thumb.jpg"
# Metadata trailers after the EOI, each by its own layout, behind an appended image: Samsung's
# SEFH/SEFT directory with one block, AFCP (big-endian, file offsets), a FotoStation record, a
# Photo Mechanic trailer.
python3 - "$Seeds/exif/all_types_intel.jpg" "$Seeds/exif/trailers.jpg" <<'PY'
import struct, sys
photo = open(sys.argv[1], "rb").read()
out = bytearray(photo + photo[: len(photo) // 2] + b"\xff\xd9")
block = b"\0\0\x01\x0a" + struct.pack("<I", 14) + b"Image_UTC_Data1700000000000"
at = len(out)
out += block
sefh = b"SEFH" + struct.pack("<II", 101, 1) + b"\0\0\x01\x0a" + struct.pack("<II", len(out) - at, len(block))
out += sefh + struct.pack("<I", len(sefh)) + b"SEFT"
iptc = b"\x1c\x02\x19\x00\x05tower"
start = len(out)
out += b"AXS!\x01\x00\x00\x01\0\0\0\0IPTC" + struct.pack(">II", len(iptc), start + 24) + iptc
out += b"AXS!" + struct.pack(">I", start) + b"\0\0\0\0"
record = b"\x1c\x02\x78\x00\x07caption"
out += record + struct.pack(">HI", 1, len(record) + 10) + b"\xa1\xb2\xc3\xd4"
rating = b"\x1c\x02\xdf\x00\x04\x00\x00\x00\x04"
out += rating + struct.pack(">I", len(rating)) + b"cbipcbbl"
open(sys.argv[2], "wb").write(out)
PY
# Every metadata segment the keep path carries, behind a block with GPS and a thumbnail.
Exif every_segment MM -Make=Maker -GPSLatitude=35.5 -GPSLatitudeRef=N "-ThumbnailImage<=$Work/thumb.jpg" \
    -XMP-dc:Title=seed -IPTC:Keywords=seed -Comment=seed "-ICC_Profile<=/usr/share/color/icc/ghostscript/sgray.icc"

# UserComment: the first byte is the fuzz entry's control byte (see UserCommentFuzz.cpp).
python3 - "$Seeds/usercomment" <<'PY'
import sys, os
out = sys.argv[1]
def w(name, control, body):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([control]) + body)
w("ascii", 0x00, b"Hello, world")
w("unicode_big_endian", 0x04, "日本語 text".encode("utf-16-be"))
w("unicode_little_endian", 0x05, "日本語 text".encode("utf-16-le"))
w("jis_escapes", 0x08, "日本語のコメント abc".encode("iso2022_jp"))
w("jis_shift_out", 0x08, b"ab\x0e\x31\x32\x0fcd")
w("undefined_code", 0x0C, b"\x00\x01\x02text")
w("own_code_lower_case", 0x02, b"unicode\x00" + "かな".encode("utf-16-be"))
w("own_code_jis", 0x03, b"Jis\x00\x00\x00\x00\x00" + "漢字".encode("iso2022_jp"))
w("lower_case_odd_digit", 0x30 | 0x40, b"ASCII\x00\x00\x00odd")
PY

# Bitmaps: each depth and compression ImageMagick writes; the hand-made layouts are in
# tests/data/platform/bmp.
convert "$Work/p17x9.ppm" "BMP3:$Seeds/bitmap/rgb_24bit.bmp"
convert "$Work/p17x9.ppm" "BMP2:$Seeds/bitmap/core_header_24bit.bmp"
convert "$Work/p17x9.ppm" -colors 200 -type Palette "BMP3:$Seeds/bitmap/palette_8bit.bmp"
convert "$Work/p17x9.ppm" -colors 200 -type Palette -compress RLE "BMP3:$Seeds/bitmap/rle8.bmp"
convert "$Work/p17x9.ppm" -colors 12 -type Palette "BMP3:$Seeds/bitmap/palette_4bit.bmp"
convert "$Work/p17x9.ppm" -monochrome "BMP3:$Seeds/bitmap/bilevel_1bit.bmp"
convert "$Work/p17x9.ppm" -alpha set -channel A -fx 0.5 "BMP:$Seeds/bitmap/v5_32bit_alpha.bmp"
convert "$Work/p17x9.ppm" -define bmp:subtype=RGB565 "BMP:$Seeds/bitmap/bitfields_565.bmp"
convert "$Work/p17x9.ppm" -define bmp:subtype=ARGB4444 -alpha set "BMP:$Seeds/bitmap/bitfields_4444.bmp"

# PNG: each colour type and bit depth, interlaced too.
convert "$Work/p17x9.ppm" "PNG24:$Seeds/png/rgb_8bit.png"
convert "$Work/p17x9.ppm" -depth 16 "PNG48:$Seeds/png/rgb_16bit.png"
convert "$Work/p17x9.ppm" -alpha set -channel A -fx 0.5 "PNG32:$Seeds/png/rgba_8bit.png"
convert "$Work/p17x9.ppm" -alpha set -channel A -fx 0.5 -depth 16 "PNG64:$Seeds/png/rgba_16bit.png"
convert "$Work/p17x9.ppm" "PNG8:$Seeds/png/palette.png"
for Depth in 1 2 4 8 16; do
    convert "$Work/p17x9.ppm" -colorspace Gray -depth $Depth -define png:bit-depth=$Depth \
        -define png:color-type=0 "PNG:$Seeds/png/grey_${Depth}bit.png"
done
convert "$Work/p17x9.ppm" -colorspace Gray -alpha set -channel A -fx 0.5 -define png:color-type=4 \
    "PNG:$Seeds/png/grey_alpha.png"
convert "$Work/p17x9.ppm" -interlace PNG "PNG24:$Seeds/png/interlaced_rgb.png"

# ReadSizeFromHeader: the JPEG seeds, and headers that end early or hold no frame.
cp "$Seeds/decode/"{s420_17x9,progressive_colour,grey_17x9,restart_every_mcu}.jpg "$Seeds/size/"
head -c 20 "$Seeds/decode/s420_17x9.jpg" >"$Seeds/size/cut_in_app0.jpg"
python3 - "$Seeds/size" <<'PY'
import sys, os
out = sys.argv[1]
# SOI, APP0 of length 2, an SOF1 frame only (no baseline or progressive frame), EOI.
with open(os.path.join(out, "only_sof1.jpg"), "wb") as f:
    f.write(bytes.fromhex("ffd8ffe00002ffc1000b08000900110101110000ffd9"))
PY

# The convert entry: the first byte picks the kinds (input + 3 x output; 0 JPEG, 1 bitmap, 2 PNG).
Convert() {  # Convert NAME CONTROL FILE
    { printf "\\x$(printf %02x "$2")"; cat "$3"; } >"$Seeds/convert/$1"
}
Convert jpeg_to_jpeg_exif 0 "$Seeds/exif/all_types_motorola.jpg"
Convert jpeg_to_jpeg_thumbnail 0 "$Seeds/exif/thumbnail.jpg"
Convert jpeg_grey_to_png 6 "$Seeds/decode/grey_17x9.jpg"
Convert jpeg_progressive_to_bitmap 3 "$Seeds/decode/progressive_colour.jpg"
Convert jpeg_restart_to_jpeg 0 "$Seeds/decode/restart_every_mcu.jpg"
Convert bitmap_to_jpeg 1 "$Seeds/bitmap/rgb_24bit.bmp"
Convert bitmap_rle_to_bitmap 4 "$Seeds/bitmap/rle8.bmp"
Convert png_to_jpeg 2 "$Seeds/png/rgba_8bit.png"
Convert png_to_png 8 "$Seeds/png/grey_4bit.png"

# The structure entry: a first byte of flags (bit 1: the rest is a TIFF block as it is; bits 4-6
# the new thumbnail's size), then the block, or a description the entry decodes into one. The
# blocks: an Exif IFD at an odd offset inside IFD1, its PixelXDimension over the thumbnail's offset
# (the patch's size write once moved the thumbnail's place and its clearing wrote past the
# block), and the all-types blocks above as they are; the descriptions: inputs the fuzzer found
# reaching new paths, kept as hexadecimal text.
python3 - "$Seeds/exifstructure" "$Seeds/exif" <<'PY'
import os, sys
out, exif = sys.argv[1], sys.argv[2]
def w(name, data):
    open(os.path.join(out, name), "wb").write(data)
overlaid = bytes([0x4D, 0x4D, 0, 42, 0, 0, 0, 8,
                  0, 1, 0x87, 0x69, 0, 4, 0, 0, 0, 1, 0, 0, 0, 31, 0, 0, 0, 26,
                  0, 3, 0, 0, 0, 0, 0x02, 0xEE, 0xEE, 0x00, 0x07, 0, 0, 0,
                  0x02, 0x01, 0, 3, 0x00, 0xA0, 0x02, 0x00, 0, 68, 0, 0,
                  0x02, 0x02, 0, 4, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0, 0])
thumb = bytes([0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x0A]) + b"old thum" + bytes([0xFF, 0xD9])
w("exif_ifd_inside_ifd1", bytes([0x22]) + overlaid + thumb)
for name in ("all_types_intel", "all_types_motorola", "thumbnail"):
    data = open(os.path.join(exif, name + ".jpg"), "rb").read()
    start = data.find(b"Exif\0\0")
    length = data[start - 2] << 8 | data[start - 1]
    w(name + "_block", bytes([0x22]) + data[start + 6:start + length - 2])
# Descriptions in the entry's own layout (see ExifStructureFuzz.cpp): Gen(flags, size, fill,
# places, thumbnail place, thumbnail length byte, tables, reversed), places as (mode, entries),
# tables as (count field, [(kind, pick, twist, extra bytes)], link: 1 + 4 x IFD, or 0). Kinds:
# 0 pointer (pick: IFD x 4 + 0 Exif, 1 GPS, 2 interoperability), 1 size (pick 0 X, 1 Y; + 2
# SHORT), 2 thumbnail offset, 3 thumbnail length, 4 a value outside its entry, 5-7 anything.
def Gen(flags, size, fill, places, thumb, thumb_len, tables, rev):
    b = bytes([flags]) + size.to_bytes(2, "little") + bytes([fill, len(places) - 1])
    for mode, entries in places:
        b += bytes([mode]) + entries.to_bytes(2, "little")
    b += bytes([thumb, thumb_len])
    for count, entries, link in tables:
        b += bytes([count])
        for kind, pick, twist, extra in entries:
            b += bytes([kind, pick, twist]) + extra
        b += bytes([link])
    return b + bytes([rev])
MakerNote = (4 + 8 * 4, 7, 0x40, b"")      # 37500, UNDEFINED, among the values, its bytes written
Make = (5 + 8 * 2, 8, 34, bytes([16]))      # 271, ASCII, count 8, among the values
# IFD0 (Exif pointer, maker note, Make; link to IFD1), the Exif IFD (PixelX, PixelY), IFD1
# (the thumbnail's offset and length), the thumbnail behind them: as cameras write it.
camera = [(0, [(0, 1 << 2, 0, b""), MakerNote, Make], 1 + 4 * 2), (0, [(1, 0, 0, b""), (1, 3, 0, b"")], 0),
          (0, [(2, 0, 0, b""), (3, 0, 0, b"")], 0)]
w("gen_camera_intel", Gen(0x20, 200, 0, [(0, 3), (0, 2), (0, 2)], 0, 12, camera, 1))
w("gen_camera_motorola", Gen(0x21, 200, 0, [(0, 3), (0, 2), (0, 2)], 0, 12, camera, 1))
# IFD1 second, the Exif IFD third, 5 bytes past IFD1's start (odd): whichever is written last
# stands whole, the other's entries read through it.
overlaid = [(0, [(0, 2 << 2, 0, b""), Make], 1 + 4 * 1), (0, [Make, (2, 0, 0, b""), (3, 0, 0, b"")], 0),
            (0, [MakerNote, (1, 0, 0, b""), (1, 1, 0, b"")], 0)]
for rev in (0, 1):
    w("gen_exif_over_ifd1_%d" % rev, Gen(0x31, 160, 0, [(0, 2), (0, 3), (10 + 16 * 13, 3)], 0, 20, overlaid, rev))
# GPS and interoperability IFDs; the interoperability pointer leads back to IFD0 and IFD1 links
# to itself: cycles.
cycles = [(0, [(0, 1 << 2, 0, b""), (0, 1 + (3 << 2), 0, b""), Make], 1 + 4 * 2),
          (0, [(1, 2, 0, b""), (0, 2 + (0 << 2), 0, b""), (1, 1, 0, b"")], 0),
          (0, [(2, 0, 0, b""), (3, 0, 0, b"")], 1 + 4 * 2), (0, [MakerNote], 0)]
w("gen_cycles", Gen(0x24, 300, 0x55, [(0, 3), (0, 3), (0, 2), (0, 1)], 0, 8, cycles, 1))
# Descriptions the fuzzer found reaching the patch's outcomes (a size entry refused, the new
# thumbnail appended, the old one cut off, many places written), named by the number of ranges
# written.
found = {
    "found_size_refused": "2137fffffdfffcffff020000020000040000042a2407401508224d0900010002030000000001",
    "found_thumbnail_appended": "31a0000002000200000300b503000014000008001508221005001508221002000003000007400100000101000001",
    "found_thumbnail_cut_8": "242c0155030003000003000202fbfffeff000800000400000d00150822100900010002010002010000000002000003000007400001",
    "found_thumbnail_cut_7": "242c0155030003000003000202fbfffeff000800000400000d0015082210090001020000020001010000000200000300000901",
    "found_thumbnail_cut_6": "20c8000002000300000200000200000c0000040024034015082210090001000000000000000200000300000001",
    "found_patched_14": "49e1e100e18f8f57008f4257579d5757575727577500b8b8ffffa8a8a8a8a8a8a8a8a8a8a8a8a8a8a8a8a8a8a8a8aca8a8a8a8a8666666666666666666666666666e6666666666666666666666666666666666666666662d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2dd52d2d6d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d6666000100000200000000e1e12a014b49",
    "found_patched_12": "15151515ff15151515151515151515ffffffff28282828282828282828282c004effffff366e6f6b1515151515393939393939393939393939393939393939393939393939393939393939393939393939393939393939393939393939393939393939393939393915",
    "found_patched_10": "49e1e1e18f8f01000000000000008f8f8fe15757575757575757577500b8b8b8b8b8b8b8b8b88f8f8f49e1e1e18f8f01000000000000008f8f8fe1575757b8b8b8b8b8b8b8b88f8f8f8f8f8f8f8f8f8f8f8f8fcf8f8f8f8f8f8f8f8f8f8fcf8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8f8d2249492a008f8f8f",
    "found_patched_9": "6566656565656565656545656565656565656565654565656565244d2020202020ca981b00d0610000202020202020202020842ad9002a0000000291656565656565656565656565656565656565656565656565656561656565656565656565659678656565655d00000026",
}
for name, text in found.items():
    w(name, bytes.fromhex(text))
PY

# Photos of the other formats, each with an EXIF block, XMP and an Orientation: 8- and 10-bit
# HEIC, AVIF, lossy, lossless and alpha WebP, and TIFF pages of every kind libtiff makes RGB.
convert "$Work/p17x9.ppm" -depth 8 "$Work/p17x9.png"
convert "$Work/p17x9.ppm" -depth 16 "$Work/p17x9_16.png"
heif-enc -q 50 "$Work/p17x9.png" -o "$Seeds/heif/heic8.heic" >/dev/null
heif-enc -q 50 "$Work/p17x9_16.png" -o "$Seeds/heif/heic10.heic" >/dev/null
heif-enc -A -q 50 "$Work/p17x9.png" -o "$Seeds/heif/avif8.avif" >/dev/null
cwebp -quiet -q 50 "$Work/p17x9.png" -o "$Seeds/webp/lossy.webp"
cwebp -quiet -lossless "$Work/p17x9.png" -o "$Seeds/webp/lossless.webp"
convert "$Work/p17x9.png" -alpha set -channel A -evaluate set 50% "$Work/alpha.png"
cwebp -quiet -q 50 "$Work/alpha.png" -o "$Seeds/webp/alpha.webp"
convert "$Work/p17x9.png" "$Seeds/tiff/rgb.tif"
convert "$Work/p17x9_16.png" -depth 16 "$Seeds/tiff/rgb16.tif"
convert "$Work/p17x9.png" -colors 8 -type Palette "$Seeds/tiff/palette.tif"
convert "$Work/p17x9.png" -colorspace Gray "$Seeds/tiff/grey.tif"
convert "$Work/p17x9.png" -colorspace CMYK "$Seeds/tiff/cmyk.tif"
convert "$Work/p17x9.png" -compress LZW -define tiff:tile-geometry=16x16 "$Seeds/tiff/tiled_lzw.tif"
convert "$Work/p17x9.png" -compress JPEG "$Seeds/tiff/jpeg.tif"
exiftool -q -overwrite_original -Make=Fuzz -Model=Seed -Orientation#=6 -XMP-dc:Title=seed \
    "$Seeds"/heif/* "$Seeds"/webp/* "$Seeds"/tiff/*

du -sh "$Seeds"
