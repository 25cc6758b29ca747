#!/usr/bin/env bash
# audit-syscalls.sh BUILD-DIR [WORK-DIR]
#
# Makes files of every format the decoder reads, with several standard tools and in many
# variants, and runs each through pixmeld-decoder-audit: the decoder whose filter reports,
# instead of killing, each call it would refuse. Prints every refused call once, with how
# many files made it and one of them. Nothing printed under "refused" means that no load
# of the corpus reaches outside what the filter allows.
#
# Tools that are missing are skipped. The ones used: imagemagick libtiff-tools
# libjpeg-turbo-progs webp libopenjp2-tools libjxr-tools netpbm libimage-exiftool-perl
# icc-profiles-free libgs-common openimageio-tools openexr graphicsmagick.
set -uo pipefail

build="$(cd "${1:?build folder}" && pwd)"
work="${2:-$(mktemp -d)}"
decoder="$build/src/decoder/program/pixmeld-decoder-audit"
[ -x "$decoder" ] || { echo "no $decoder" >&2; exit 1; }
mkdir -p "$work/files"
cd "$work/files" || exit 1

have() { command -v "$1" >/dev/null; }
# The real ImageMagick, not a stand-in earlier on the path.
im=/usr/bin/convert
try() { "$@" >/dev/null 2>&1 || echo "could not make: $*" >&2; }

if [ -x "$im" ]; then
    src="-size 97x61 plasma:fractal -seed 7"
    try $im $src -depth 8 seed.ppm
    try $im $src -depth 16 seed16.ppm
    try $im $src -alpha set -channel A -evaluate set 60% +channel -depth 8 seed-alpha.png
    try $im $src -colorspace gray -depth 8 seed-gray.pgm
    try $im $src -monochrome seed-mono.pbm
    # TIFF: ImageMagick writes DateTime, Software and resolution tags.
    for c in none lzw zip jpeg packbits lzma zstd webp; do
        try $im seed.ppm -compress $c tiff-rgb-$c.tif
    done
    try $im seed16.ppm -compress zip tiff-rgb16-zip.tif
    try $im seed-alpha.png -depth 16 -compress lzw tiff-rgba16-lzw.tif
    try $im seed16.ppm -define tiff:tile-geometry=32x32 tiff-rgb16-tiled.tif
    try $im seed16.ppm -interlace plane tiff-rgb16-planar.tif
    try $im seed.ppm -colorspace Lab tiff-lab.tif
    try $im seed.ppm -colorspace CMYK tiff-cmyk.tif
    try $im seed-mono.pbm -compress group4 tiff-g4.tif
    try $im seed-mono.pbm -compress fax tiff-g3.tif
    try $im seed-gray.pgm -compress lzw tiff-gray.tif
    try $im seed.ppm -colors 16 tiff-palette.tif
    try $im seed.ppm -define quantum:format=floating-point -depth 32 tiff-float.tif
    try $im seed.ppm -set comment "a comment" -compress jpeg -quality 80 tiff-ycbcr-jpeg.tif
    # Read through libtiff: FreeImage's loader refuses 12-bit samples and CMYK with alpha,
    # and gets grey with alpha wrong.
    try $im seed-gray.pgm -depth 12 -compress lzw tiff-gray12-lzw.tif
    try $im seed.ppm -depth 12 tiff-rgb12.tif
    try $im seed-alpha.png -colorspace gray -depth 16 -compress zip tiff-gray-alpha16.tif
    try $im seed-alpha.png -colorspace gray tiff-gray-alpha8.tif
    try $im seed-alpha.png -colorspace CMYK tiff-cmyk-alpha.tif
    try $im seed-alpha.png -colorspace CMYK -depth 16 -compress zip tiff-cmyk-alpha16.tif
    # Other formats.
    for f in bmp gif pcx tga sgi ras xpm xbm psd ico dds hdr pfm pam jng mng pict wbmp \
        jp2 j2k exr webp; do
        try $im seed.ppm "im.$f"
    done
    # FreeImage reads no 16-bit SGI file: the decoder's own reader does.
    try $im seed16.ppm sgi-rgb16.sgi
    try $im seed-alpha.png -depth 16 sgi-rgba16.sgi
    try $im seed-alpha.png -define bmp:format=bmp3 bmp3-alpha.bmp
    try $im seed.ppm -compress rle -colors 200 bmp-rle8.bmp
    # BMP headers of version 4 and 5, which FreeImage's loader refuses, are cut to 40 bytes
    # for it by the decoder's own reader, which also reads the run-length coded 8-bit ones.
    try $im seed-alpha.png bmp-v5-alpha.bmp
    try $im seed.ppm -intent Undefined -define bmp:format=bmp4 bmp-v4.bmp
    try $im seed.ppm -define bmp:subtype=RGB565 bmp-v5-565.bmp
    try $im seed.ppm -profile /usr/share/color/icc/compatibleWithAdobeRGB1998.icc bmp-v5-icc.bmp
    have gm && try gm convert seed-alpha.png gm-v4-alpha.bmp
    try $im seed.ppm -set comment "a comment" -define png:include-chunk=tEXt,tIME png-text.png
    try $im seed16.ppm png-rgb16.png
    try $im seed.ppm -colors 8 png-palette.png
    try $im seed-alpha.png -colorspace gray png-gray-alpha.png
    try $im seed.ppm -interlace line png-interlaced.png
    try $im seed.ppm -interlace plane jpeg-progressive.jpg
    try $im seed.ppm -colorspace CMYK jpeg-cmyk.jpg
    # CMYK converted by lcms2 in the decoder, through the file's own profile.
    gs=/usr/share/color/icc/ghostscript
    try $im seed.ppm -profile $gs/srgb.icc -profile $gs/ps_cmyk.icc jpeg-cmyk-profile.jpg
    try $im seed.ppm -profile $gs/srgb.icc -profile $gs/ps_cmyk.icc \
        -define tiff:tile-geometry=32x32 tiff-cmyk-profile-tiled.tif
    try $im seed.ppm -profile $gs/srgb.icc -profile $gs/ps_cmyk.icc psd-cmyk-profile.psd
    # CMYK and alpha, whose alpha the decoder reads from the file itself.
    try $im seed-alpha.png -profile $gs/srgb.icc -profile $gs/default_cmyk.icc -strip \
        psd-cmyk-alpha.psd
    try $im seed-alpha.png -profile $gs/srgb.icc -profile $gs/ps_cmyk.icc -depth 16 \
        -compress none psd-cmyk-alpha16-raw.psd
    try $im seed-alpha.png -profile $gs/srgb.icc -profile $gs/default_cmyk.icc -strip \
        PSB:psb-cmyk-alpha.psb
    try $im seed.ppm seed-alpha.png seed16.ppm -compress lzw tiff-pages.tif
    try $im seed-alpha.png -define icon:auto-resize=48,32,16 ico-sizes.ico
    try $im seed-alpha.png -compress zip exr-zip.exr
    try $im seed-alpha.png -compress piz exr-piz.exr
fi
if have tiffcp; then
    [ -f tiff-rgb-none.tif ] && try tiffcp -c zip -p separate tiff-rgb-none.tif tiffcp-zip-sep.tif
    [ -f tiff-rgb-none.tif ] && try tiffcp -t -w 16 -l 16 -c lzw tiff-rgb-none.tif tiffcp-tiled.tif
    [ -f tiff-g4.tif ] && try tiffcp -c g3:2d tiff-g4.tif tiffcp-g3-2d.tif
    [ -f tiff-gray12-lzw.tif ] && try tiffcp -t -w 16 -l 16 tiff-gray12-lzw.tif tiffcp-gray12-tiled.tif
    [ -f tiff-gray-alpha8.tif ] && try tiffcp -p separate tiff-gray-alpha8.tif tiffcp-gray-alpha-planes.tif
    if have tiffset && [ -f tiff-rgb-lzw.tif ]; then
        cp tiff-rgb-lzw.tif tiffset-datetime.tif
        try tiffset -s 306 "2021:06:01 12:34:56" tiffset-datetime.tif
        try tiffset -s 315 "Someone" tiffset-datetime.tif
        try tiffset -s 270 "Ünïcode déscription" tiffset-datetime.tif
    fi
fi
if have tiffset && [ -x "$im" ]; then
    # A minimal DNG: LibRaw decodes it, demosaicing on threads of its own.
    try $im -size 64x48 gradient: -colorspace gray -depth 16 -compress none dng-src.tif
    if [ -f dng-src.tif ]; then
        cp dng-src.tif raw.dng
        try tiffset -s 262 32803 raw.dng
        try tiffset -s 33421 2 2 2 raw.dng
        try tiffset -s 33422 4 0 1 1 2 raw.dng
        try tiffset -s 50706 1 4 0 0 raw.dng
        try tiffset -s 271 "Canon" raw.dng
        try tiffset -s 272 "Canon EOS 5D" raw.dng
        try tiffset -s 306 "2021:06:01 12:34:56" raw.dng
        rm -f dng-src.tif
    fi
fi
if have tiffcp && [ -f tiff-gray.tif ]; then
    for c in jbig lerc zstd lzma webp; do
        try tiffcp -c $c tiff-rgb-none.tif tiffcp-$c.tif
    done
fi
if have oiiotool && [ -f seed-alpha.png ]; then
    # OpenEXR pictures whose display window is not their data window: inside it, beyond it.
    try oiiotool seed-alpha.png --origin +10+5 --fullsize 128x80+0+0 -o exr-framed.exr
    try oiiotool seed-alpha.png --ch R,G,B -d half --origin -8+4 --fullsize 80x50+0+9 \
        -o exr-framed-beyond.exr
    have exrmaketiled && [ -f exr-framed.exr ] &&
        try exrmaketiled -t 16 16 exr-framed.exr exr-framed-tiled.exr
fi
if have cjpeg && [ -f seed.ppm ]; then
    try cjpeg -outfile cjpeg-baseline.jpg seed.ppm
    try cjpeg -progressive -outfile cjpeg-progressive.jpg seed.ppm
    try cjpeg -arithmetic -outfile cjpeg-arithmetic.jpg seed.ppm
    try cjpeg -grayscale -optimize -outfile cjpeg-gray.jpg seed.ppm
    try cjpeg -restart 1 -smooth 10 -outfile cjpeg-restart.jpg seed.ppm
fi
if have cwebp && [ -f seed-alpha.png ]; then
    try cwebp -quiet seed-alpha.png -o cwebp-lossy-alpha.webp
    try cwebp -quiet -lossless seed-alpha.png -o cwebp-lossless.webp
    try cwebp -quiet -metadata all seed.ppm -o cwebp-plain.webp
fi
if have opj_compress && [ -f seed.ppm ]; then
    try opj_compress -i seed.ppm -o opj.j2k
    try opj_compress -i seed.ppm -o opj.jp2 -r 20,10,1
    try opj_compress -i seed16.ppm -o opj16.jp2
    try opj_compress -i seed-gray.pgm -o opj-gray.j2k -n 3 -b 16,16
fi
if have JxrEncApp && [ -x "$im" ]; then
    try $im seed.ppm -type truecolor bmp3:jxr-src.bmp
    try JxrEncApp -i jxr-src.bmp -o jxr.jxr -q 1
    try JxrEncApp -i jxr-src.bmp -o jxr-lossy.jxr -q 0.6
fi
if have pnmtopng && [ -f seed.ppm ]; then
    pnmtopng -modtime "2020-01-01 00:00:00" seed.ppm >pnmtopng-time.png 2>/dev/null
    have pnmtotiff && { pnmtotiff seed.ppm >pnmtotiff.tif 2>/dev/null; }
    have ppmtobmp && { ppmtobmp seed.ppm >ppmtobmp.bmp 2>/dev/null; }
    have pnmtosgi && { pnmtosgi seed.ppm >pnmtosgi.sgi 2>/dev/null; }
    have pnmtosgi && [ -f seed16.ppm ] && { pnmtosgi -rle seed16.ppm >pnmtosgi16.sgi 2>/dev/null; }
    have ppmtopcx && { ppmtopcx seed.ppm >ppmtopcx.pcx 2>/dev/null; }
    have ppmtoxpm && { ppmtoxpm seed.ppm >ppmtoxpm.xpm 2>/dev/null; }
    have pnmtojpeg && { pnmtojpeg seed.ppm >pnmtojpeg.jpg 2>/dev/null; }
    have ppmtotga && { ppmtotga seed.ppm >ppmtotga.tga 2>/dev/null; }
fi
if have exiftool; then
    # Exif with dates, GPS, text in UTF-8, a maker's name and a turn, in every format that
    # keeps it.
    for f in cjpeg-baseline.jpg tiff-rgb-lzw.tif png-rgb16.png cwebp-plain.webp im.psd \
        tiff-ycbcr-jpeg.tif jpeg-cmyk.jpg; do
        [ -f "$f" ] || continue
        cp "$f" "exiftool-$f"
        try exiftool -q -overwrite_original -DateTimeOriginal="2019:02:03 04:05:06" \
            -CreateDate="2019:02:03 04:05:06" -ModifyDate="2020:01:01 00:00:00" \
            -OffsetTime="+02:00" -GPSLatitude=48.1 -GPSLatitudeRef=N -GPSLongitude=11.5 \
            -GPSLongitudeRef=E -GPSDateStamp="2019:02:03" -GPSTimeStamp="04:05:06" \
            -Make=NIKON -Model="D750" -Artist="Zoë Ünïcode" -UserComment="ünïcode" -Orientation#=6 \
            -XMP-dc:Title="Tïtle" -IPTC:Keywords="clé" -ICC_Profile'<='/usr/share/color/icc/sRGB.icc \
            "exiftool-$f"
    done
fi
# Anything else the caller put in the folder counts too.

# Plays the program's part: waits for the decoder's first word, then sends the request with
# the file's descriptor, and reads what comes back until the decoder ends. The request is
# TRequest (DecoderRecords.h): with every ask, as the window's, the reader (0 for the first,
# 1 for the format's own, which the program tries when the first fails), and the page, 0 for
# the first.
drive() {
    python3 - "$decoder" "$1" "$2" "$3" "${4:-0}" <<'PY'
import ctypes, os, socket, struct, subprocess, sys
decoder, path, shm, reader, page = sys.argv[1:6]
ours, theirs = socket.socketpair()
pixels = os.open(shm, os.O_RDWR)
child = subprocess.Popen([decoder], pass_fds=(3, 4), stdin=subprocess.DEVNULL,
                         preexec_fn=lambda: (os.dup2(theirs.fileno(), 3), os.dup2(pixels, 4)))
theirs.close()
ours.recv(16, socket.MSG_WAITALL)  # ready
file = os.open(path, os.O_RDONLY)
# The extension's format as the program finds it, so that formats without a signature (WBMP,
# G3 fax, ...) reach their loaders too.
freeimage = ctypes.CDLL("libfreeimage.so.3")
extension_format = freeimage.FreeImage_GetFIFFromFilename(os.path.basename(path).encode())
request = struct.pack("<IiiIB3xI", 0x51525850, extension_format, 0, 15, int(reader), int(page))
socket.send_fds(ours, [request], [file])
while ours.recv(1 << 16):
    pass
sys.exit(child.wait())
PY
}

log="$work/refused.log"
: >"$log"
: >"$work/exits.log"
count=0
for file in "$work"/files/*; do
    [ -f "$file" ] || continue
    count=$((count + 1))
    shm="$work/pixels"
    : >"$shm"
    drive "$file" "$shm" 0 2> >(sed "s|^|$(basename "$file") |" >>"$log")
    status=$?
    echo "$(basename "$file") exit $status" >>"$work/exits.log"
    [ "$status" -eq 0 ] && continue
    : >"$shm"
    drive "$file" "$shm" 1 2> >(sed "s|^|$(basename "$file") |" >>"$log")
    status=$?
    echo "$(basename "$file") own reader exit $status" >>"$work/exits.log"
done
# The second page of every file whose pages are read one at a time, by either reader.
for file in "$work"/files/*.tif "$work"/files/*.ico; do
    [ -f "$file" ] || continue
    for reader in 0 1; do
        : >"$shm"
        drive "$file" "$shm" $reader 1 2> >(sed "s|^|$(basename "$file") |" >>"$log")
        status=$?
        echo "$(basename "$file") page 2, reader $reader, exit $status" >>"$work/exits.log"
    done
done
rm -f "$work/pixels"
echo "$count files in $work/files"
# A decoder that took no request (NoRequest, 10) read no file: the request above is not the
# decoder's, and the audit saw nothing of the loaders.
untaken=$(grep -c ' 10$' "$work/exits.log")
[ "$untaken" -gt 0 ] && echo "NO REQUEST TAKEN in $untaken runs: the request sent is not TRequest"
echo "refused (calls, files that made them, an example):"
awk '$2 == "refused" { call = $3; sub(/\(.*/, "", call);
    for (i = 4; i <= NF; ++i) if ($i ~ /^\//) call = call " " $i; n[call]++; if (!(call in ex)) ex[call] = $1; seen[call, $1] = 1 }
    END { for (c in n) { f = 0; for (k in seen) { split(k, p, SUBSEP); if (p[1] == c) f++ }
        printf "  %s  %d calls, %d files, e.g. %s\n", c, n[c], f, ex[c] } }' "$log" | sort
