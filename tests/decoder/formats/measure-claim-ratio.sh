#!/usr/bin/env bash
# measure-claim-ratio.sh [WORK-DIR] [SIZE]
#
# The most pixels a byte of a real file carries: uniform images, the best case of every
# compression, made by standard tools at SIZE x SIZE (default 8192). Prints pixels per byte
# of file for each; the bound on declared pixels per byte (src/decoder/ClaimRatio.h) must
# lie far above all of them. Uses imagemagick libtiff-tools libjpeg-turbo-progs webp
# libopenjp2-tools libjxr-tools netpbm; missing ones are skipped.
set -uo pipefail
work="${1:-$(mktemp -d)}"
n="${2:-8192}"
mkdir -p "$work"
cd "$work" || exit 1
im=/usr/bin/convert
have() { command -v "$1" >/dev/null; }

# Uniform sources, written without any tool's help.
python3 - "$n" <<'EOF'
import sys
n = int(sys.argv[1])
with open("white.pbm", "wb") as f:
    f.write(b"P4\n%d %d\n" % (n, n) + bytes(((n + 7) // 8) * n))
with open("grey.pgm", "wb") as f:
    f.write(b"P5\n%d %d\n255\n" % (n, n) + bytes([128]) * (n * n))
with open("colour.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (n, n) + bytes([200, 120, 40]) * (n * n))
EOF

make() { "$@" >/dev/null 2>&1 || echo "could not make: $*" >&2; }
if [ -x "$im" ]; then
    make $im white.pbm -compress group4 g4.tif
    make $im white.pbm -compress fax g3.tif
    make $im white.pbm png1:white1.png
    make $im grey.pgm -compress lzw lzw.tif
    make $im grey.pgm -compress zip -quality 95 deflate.tif
    make $im grey.pgm lzw.gif
    make $im colour.ppm -quality 95 png8.png
    make $im colour.ppm -compress rle rle.psd
    make $im colour.ppm -compress rle rle.tga
    make $im grey.pgm -compress rle bmp3:rle8.bmp
    make $im colour.ppm -compress zip zip.exr
    make $im colour.ppm -compress piz piz.exr
    make $im colour.ppm rle.hdr
    make $im colour.ppm rle.pcx
    make $im colour.ppm -compress rle rle.sgi
fi
have pnmtopng && pnmtopng -compression 9 white.pbm >pnm1.png 2>/dev/null
have pnmtosgi && pnmtosgi -rle grey.pgm >pnm-rle.sgi 2>/dev/null
if have cjpeg; then
    make cjpeg -arithmetic -outfile arith.jpg colour.ppm
    make cjpeg -arithmetic -grayscale -outfile arith-grey.jpg grey.pgm
    make cjpeg -progressive -optimize -outfile progressive.jpg colour.ppm
    make cjpeg -arithmetic -progressive -outfile arith-progressive.jpg grey.pgm
    make cjpeg -optimize -outfile baseline.jpg grey.pgm
fi
if have cwebp && [ "$n" -le 16383 ]; then
    make cwebp -quiet -lossless colour.ppm -o lossless.webp
    make cwebp -quiet -lossless -exact grey.pgm -o lossless-grey.webp
    make cwebp -quiet colour.ppm -o lossy.webp
fi
have opj_compress && make opj_compress -i colour.ppm -o lossless.j2k
have opj_compress && make opj_compress -i grey.pgm -o lossy.jp2 -r 200
if have JxrEncApp && [ -x "$im" ]; then
    make $im colour.ppm -type truecolor bmp3:jxr-src.bmp
    make JxrEncApp -i jxr-src.bmp -o lossless.jxr -q 1
    rm -f jxr-src.bmp
fi

for f in *; do
    case "$f" in white.pbm | grey.pgm | colour.ppm) continue ;; esac
    size=$(stat -c %s "$f")
    awk -v f="$f" -v s="$size" -v p=$((n * n)) 'BEGIN { printf "%-24s %12d bytes %14.0f pixels/byte\n", f, s, p / s }'
done | sort -k4 -n
