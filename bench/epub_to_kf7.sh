#!/usr/bin/env bash
# Times EPUB to KF7 (.prc) conversions: wall time and peak memory of VexonCmd, median of the runs.
#   bench/epub_to_kf7.sh [BOOK] [RUNS]
# Without BOOK: the largest EPUB fixture, then a generated EPUB of 600 chapters (about 6 MB of text,
# 1,800 table-of-contents entries). RUNS (default 5) conversions of each are timed one after another.
# Builds an optimised VexonCmd in build-bench first (no sanitizers, so the figures mean something).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${2:-5}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXON_SANITIZE=OFF -DVEXON_TESTS=OFF -DVEXON_GUI=OFF >/dev/null
cmake --build build-bench -j4 --target VexonCmd >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

generate() {
  python3 - "$1" <<'PY'
import sys, zipfile
chapters = 600
para = ("The tide comes over the bar twice a day, and the keeper writes the hour in the log "
        "before the lamp is trimmed; caf\u00e9 lamps burn late along the quay. ") * 3
z = zipfile.ZipFile(sys.argv[1], "w")
z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
z.writestr("META-INF/container.xml", '<?xml version="1.0"?><container version="1.0" '
           'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile '
           'full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>',
           zipfile.ZIP_DEFLATED)
items, spine, points = [], [], []
order = 1
for c in range(1, chapters + 1):
    name = "ch%04d.xhtml" % c
    body = ['<h1 id="c">Chapter %d</h1>' % c]
    subs = []
    for s in range(1, 3):
        body.append('<h2 id="s%d">Section %d.%d</h2>' % (s, c, s))
        body += ["<p>%s</p>" % para] * 8
        subs.append('<navPoint id="n%d" playOrder="%d"><navLabel><text>Section %d.%d</text></navLabel>'
                    '<content src="%s#s%d"/></navPoint>' % (order + s, order + s, c, s, name, s))
    points.append('<navPoint id="n%d" playOrder="%d"><navLabel><text>Chapter %d</text></navLabel>'
                  '<content src="%s"/>%s</navPoint>' % (order, order, c, name, "".join(subs)))
    order += 3
    z.writestr("OEBPS/" + name, '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml">'
               '<head><title>%d</title></head><body>%s</body></html>' % (c, "".join(body)), zipfile.ZIP_DEFLATED)
    items.append('<item id="i%d" href="%s" media-type="application/xhtml+xml"/>' % (c, name))
    spine.append('<itemref idref="i%d"/>' % c)
z.writestr("OEBPS/content.opf", '<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" '
           'version="2.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
           '<dc:title>Generated Almanac</dc:title><dc:creator>Bench Writer</dc:creator><dc:language>en</dc:language>'
           '<dc:identifier id="id">bench-1</dc:identifier></metadata><manifest>'
           '<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>%s</manifest>'
           '<spine toc="ncx">%s</spine></package>' % ("".join(items), "".join(spine)), zipfile.ZIP_DEFLATED)
z.writestr("OEBPS/toc.ncx", '<?xml version="1.0" encoding="utf-8"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" '
           'version="2005-1"><head><meta name="dtb:uid" content="bench-1"/></head><docTitle><text>Generated Almanac'
           '</text></docTitle><navMap>%s</navMap></ncx>' % "".join(points), zipfile.ZIP_DEFLATED)
z.close()
PY
}

time_book() {
  local book=$1
  [ -f "$book" ] || { echo "bench: no book at $book" >&2; exit 1; }
  echo "book: $book ($(stat -c %s "$book") bytes)"
  : >"$scratch/runs"
  for i in $(seq 1 "$runs"); do
    rm -rf "$scratch/work" "$scratch/out.prc"
    python3 bench/jobmem.py -t -o "$scratch/time" -- build-bench/bin/VexonCmd c "$book" "$scratch/out.prc" "$scratch/work/" \
      >"$scratch/log" 2>&1 || { cat "$scratch/log"; exit 1; }
    read -r secs kb <"$scratch/time"
    echo "$secs $kb" >>"$scratch/runs"
    printf 'run %d: wall %6.2f s   peak memory (with helpers) %7.1f MB   output %d bytes\n' "$i" "$secs" \
      "$(awk "BEGIN{print $kb/1024}")" "$(stat -c %s "$scratch/out.prc")"
  done
  sort -n "$scratch/runs" | awk '{t[NR]=$1; m[NR]=$2} END {i=int((NR+1)/2); printf "median: wall %.2f s   peak memory (with helpers) %.1f MB\n", t[i], m[i]/1024}'
}

if [ $# -ge 1 ]; then
  time_book "$1"
else
  time_book "$(ls -S tests/fixtures/epub/epub*.epub | head -n 1)"
  generate "$scratch/generated.epub"
  time_book "$scratch/generated.epub"
fi
