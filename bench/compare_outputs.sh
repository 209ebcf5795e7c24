#!/usr/bin/env bash
# Compares what two builds of the converter make of every test book, byte for byte: the output files,
# the console output (with the exit code) of every command.
#
#   bench/compare_outputs.sh BASE_VEXONCMD NEW_VEXONCMD [EXTRA_BOOK ...]
#
# Every book under tests/fixtures (the views of other tools beside them left out) and every EXTRA_BOOK
# is converted to each output type (epub mobi azw3 prc txt json opf html), its metadata read with `g`
# (JSON and cover) and rewritten with `s` on a copy. Each case runs with both builds at the same paths,
# one after the other, so paths written into outputs agree. Prints every case that differs and a count;
# exits 1 when any differs. The job logs kept for failed jobs hold timings and are not compared; the
# random UUID a book without an identifier gets, and the modification time `s` stamps into an EPUB 3
# package, are replaced by fixed texts (see normalize).
#
# Environment: JOBS (parallel cases, default 3), KEEP=DIR keeps both sides' results in DIR,
# RUN_TIMEOUT (seconds per command, default 600), ONLY=REGEX compares only the books whose path matches.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { sed -n '2,15p' "$0" >&2; exit 64; }
base=$(realpath "$1")
new=$(realpath "$2")
shift 2
[ -x "$base" ] && [ -x "$new" ] || { echo "compare: both converters must be executable files" >&2; exit 64; }

work=${KEEP:-$(mktemp -d)}
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work"
export work base new
export RUN_TIMEOUT=${RUN_TIMEOUT:-600}

# The books: every file a reader takes, not the views other tools made of them.
{
  find tests/fixtures -type f \
    ! -name '*.meta.txt' ! -name '*.calibre.txt' ! -name '*.calibre*.gz' ! -name '*.expected.txt' \
    ! -name '*.rawml' ! -name 'README.md' | sort
  for extra in "$@"; do realpath "$extra"; done
} | grep -E -- "${ONLY:-.}" >"$work/books"

# One metadata text for `s`.
cat >"$work/meta.json" <<'JSON'
{"title":"Compared Title","creator":"Ann Example & Bob Example","publisher":"Compare Press","language":"de","description":"Set by the compare script.","identifier_ISBN":"9780000000002"}
JSON

# One case: a book and a command (c:EXT, g, s) run with one build into $work/run/ID, kept as SIDE/ID.
run_one() {
  local side=$1 vexon=$2 id=$3 book=$4 what=$5
  local dir="$work/run/$id"
  rm -rf "$dir"
  mkdir -p "$dir/out"
  local name
  name=$(basename "$book")
  local code=0
  case "$what" in
    c:*)
      timeout -s KILL "$RUN_TIMEOUT" "$vexon" c "$book" "$dir/out/book.${what#c:}" "$dir/job/" \
        >"$dir/console" 2>&1 || code=$?
      ;;
    g)
      timeout -s KILL "$RUN_TIMEOUT" "$vexon" g "$book" "$dir/job/" "$dir/out/meta.json" "$dir/out/cover.img" \
        >"$dir/console" 2>&1 || code=$?
      ;;
    s)
      cp "$book" "$dir/out/$name"
      timeout -s KILL "$RUN_TIMEOUT" "$vexon" s "$dir/out/$name" "$dir/job/" "$work/meta.json" \
        >"$dir/console" 2>&1 || code=$?
      ;;
  esac
  echo "exit $code" >>"$dir/console"
  normalize "$dir/out"
  # What the job left in its work folder is not output; the kept log of a failed job holds timings.
  rm -rf "$dir/job" "$dir/zantor_log"
  mkdir -p "$work/$side"
  rm -rf "${work:?}/$side/$id"
  mv "$dir" "$work/$side/$id"
}

# A book without an identifier gets a random UUID: it is replaced by a fixed text before comparing, in
# the files and in the entries of the EPUB archives (which are unpacked for that, their entry names,
# order and methods kept in a listing).
normalize() {
  python3 - "$1" <<'PY'
import os, re, sys, zipfile
uuid = re.compile(rb"urn:uuid:[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")
modified = re.compile(rb'(<meta property="dcterms:modified">)[0-9T:Z-]+(</meta>)')
def fix(data):
    return modified.sub(rb"\1(time)\2", uuid.sub(b"urn:uuid:(random)", data))
for folder, _, files in os.walk(sys.argv[1]):
    for name in files:
        path = os.path.join(folder, name)
        if zipfile.is_zipfile(path):
            try:
                z = zipfile.ZipFile(path)
                # Archives that claim much (the hostile test books) are compared as they are.
                if sum(i.file_size for i in z.infolist()) > (64 << 20):
                    continue
                if z.testzip() is not None:
                    continue
            except Exception:
                continue
            with z:
                listing = []
                for info in z.infolist():
                    listing.append("%s %d %d" % (info.filename, info.compress_type, info.file_size))
                    out = os.path.join(path + ".entries", info.filename.replace("..", "__"))
                    os.makedirs(os.path.dirname(out), exist_ok=True)
                    if not info.is_dir():
                        open(out, "wb").write(fix(z.read(info)))
            open(path + ".entries/(listing)", "w").write("\n".join(listing))
            os.remove(path)
        else:
            data = open(path, "rb").read()
            if uuid.search(data) or modified.search(data):
                open(path, "wb").write(fix(data))
PY
}

one_case() {
  local id=$1 book=$2 what=$3
  run_one base "$base" "$id" "$book" "$what"
  run_one new "$new" "$id" "$book" "$what"
  if ! diff -r -q "$work/base/$id" "$work/new/$id" >"$work/diff-$id" 2>&1; then
    echo "DIFFERS $what $book"
    sed 's/^/    /' "$work/diff-$id"
  fi
  rm -f "$work/diff-$id"
  [ -n "${KEEP:-}" ] || rm -rf "${work:?}/base/$id" "${work:?}/new/$id"
}
export -f normalize run_one one_case

n=0
: >"$work/cases"
while IFS= read -r book; do
  for what in c:epub c:mobi c:azw3 c:prc c:txt c:json c:opf c:html g s; do
    n=$((n + 1))
    printf '%05d\t%s\t%s\n' "$n" "$book" "$what" >>"$work/cases"
  done
done <"$work/books"

tr '\n' '\0' <"$work/cases" |
  xargs -0 -P "${JOBS:-3}" -I{} bash -c 'IFS=$'"'"'\t'"'"' read -r id book what <<<"$1"; one_case "$id" "$book" "$what"' _ {} \
  | tee "$work/report"
differ=$(grep -c '^DIFFERS' "$work/report" || true)
echo "$n cases, $differ differ"
[ "$differ" -eq 0 ]
