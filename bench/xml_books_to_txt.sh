#!/usr/bin/env bash
# Wall time of FictionBook and EPUB to plain text conversions: the books whose XML goes through the
# XML parser worker. Median of RUNS (default 5) conversions per case, in milliseconds.
#   bench/xml_books_to_txt.sh [RUNS]
# VEXONCMD names the VexonCmd to time; by default an optimised one is built in build-bench first.
# Cases: the largest FictionBook and EPUB fixtures, and a generated FictionBook of about 4 MB
# (2000 sections of paragraphs with inline emphasis, a nested section each).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
cmd=${VEXONCMD:-}
if [ -z "$cmd" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXON_SANITIZE=OFF -DVEXON_TESTS=OFF -DVEXON_GUI=OFF >/dev/null
  cmake --build build-bench -j"$(nproc)" --target VexonCmd >/dev/null
  cmd=build-bench/bin/VexonCmd
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

python3 - "$scratch/big.fb2" <<'PY'
import random, sys
random.seed(11)
words = "harbour tide lamp quay gull salt rope ferry fog bell net shore wave stone boat sail light keeper".split()
def para():
    w = [random.choice(words) for _ in range(40)]
    w[5] = "<emphasis>" + w[5] + "</emphasis>"
    w[20] = "<strong>" + w[20] + "</strong>"
    return "<p>" + " ".join(w) + ".</p>"
out = ['<?xml version="1.0" encoding="utf-8"?>',
       '<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">',
       '<description><title-info><genre>prose</genre><author><first-name>Ann</first-name><last-name>Bench</last-name>'
       '</author><book-title>Generated Bench Book</book-title><lang>en</lang></title-info></description><body>']
for s in range(2000):
    out.append("<section><title><p>Chapter %d</p></title>" % s)
    out.extend(para() for _ in range(8))
    out.append("<section><title><p>Part %d.1</p></title>%s</section></section>" % (s, para()))
out.append("</body></FictionBook>")
open(sys.argv[1], "w", encoding="utf-8").write("\n".join(out))
PY

python3 - "$cmd" "$runs" "$scratch" \
  "fb2 largest fixture -> txt=tests/fixtures/fb2/book-utf8.fb2" \
  "fb2 generated $(($(stat -c %s "$scratch/big.fb2") / 1024)) KB -> txt=$scratch/big.fb2" \
  "epub largest fixture -> txt=tests/fixtures/epub/epub2-fonts-cover.epub" <<'PY'
import os, shutil, statistics, subprocess, sys, time
cmd, runs, scratch = sys.argv[1], int(sys.argv[2]), sys.argv[3]
for case in sys.argv[4:]:
    name, book = case.split("=", 1)
    times = []
    for i in range(runs):
        work = os.path.join(scratch, "work")
        shutil.rmtree(work, ignore_errors=True)
        start = time.perf_counter()
        r = subprocess.run([cmd, "c", book, os.path.join(scratch, "out.txt"), work + "/"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append((time.perf_counter() - start) * 1000)
        if r.returncode != 0:
            sys.exit("bench: %s failed with exit code %d" % (name, r.returncode))
    print("%s: median %.1f ms (%s)" % (name, statistics.median(times), " ".join("%.1f" % t for t in times)))
PY
