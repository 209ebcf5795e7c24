"""Runs calibre's console tools for many books in one process: started by calibre_readback.py as
`calibre-debug -e calibre_views.py -- LIST`, so that the converters' start-up (a second or two of
processor time per call) is paid once.

ebook-meta and ebook-convert are called through the console entry their launcher scripts in /usr/bin
call, with the arguments they take on the command line, as black boxes: `ebook-meta BOOK
--get-cover=FILE` and `ebook-convert BOOK OUT [OPTIONS]`; `calibre-debug --inspect-mobi BOOK` runs as
its own program. LIST holds one call a line, its fields separated by tabs:
  meta    BOOK  LISTING  COVER   the listing ebook-meta prints goes to LISTING
  convert BOOK  OUT  [OPTION...]
  inspect BOOK  FOLDER           the dump is written into FOLDER, as the console tool writes it into
                                 its working folder
For each call one line is printed: "@@@ N ok" or "@@@ N failed" followed by the call's output (the
tail of it) up to the next "@@@" line. A call fails on an exception, a non-zero exit, or (but for
meta, whose cover drawing may fail while its listing is complete) a Python traceback in its output.
"""
import os
import subprocess
import sys
import tempfile
import traceback


def captured(call):
    """Runs call() with the process's standard output and error going to a file; returns (status, output)."""
    sys.stdout.flush()
    sys.stderr.flush()
    saved = os.dup(1), os.dup(2)
    with tempfile.TemporaryFile() as f:
        os.dup2(f.fileno(), 1)
        os.dup2(f.fileno(), 2)
        status = 0
        try:
            result = call()
            status = result if isinstance(result, int) else 0
        except SystemExit as e:
            status = e.code if isinstance(e.code, int) else (0 if e.code is None else 1)
        except BaseException:
            traceback.print_exc()
            status = 1
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            os.dup2(saved[0], 1)
            os.dup2(saved[1], 2)
            os.close(saved[0])
            os.close(saved[1])
        f.seek(0)
        return status, f.read().decode("utf-8", "replace")


def main(args):
    from calibre.ebooks.conversion.cli import main as ebook_convert
    from calibre.ebooks.metadata.cli import main as ebook_meta

    calls = [line.rstrip("\n").split("\t") for line in open(args[0], encoding="utf-8") if line.strip()]
    for n, call in enumerate(calls):
        kind, book = call[0], call[1]
        traceback_fails = True
        if kind == "meta":
            listing, cover = call[2], call[3]
            status, out = captured(lambda: ebook_meta(["ebook-meta", book, "--get-cover=" + cover]))
            with open(listing, "w", encoding="utf-8") as f:
                f.write(out)
            traceback_fails = False
        elif kind == "convert":
            status, out = captured(lambda: ebook_convert(["ebook-convert", book] + call[2:]))
        elif kind == "inspect":
            # The inspector is started as its own program: only the two converters above are entries
            # of their launcher scripts.
            run = subprocess.run(["calibre-debug", "--inspect-mobi", book], cwd=call[2],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            status, out = run.returncode, run.stdout.decode("utf-8", "replace")
        else:
            status, out = 2, f"unknown call {kind}"
        bad = status != 0 or (traceback_fails and "Traceback (most recent call last)" in out)
        print(f"@@@ {n} {'failed' if bad else 'ok'}")
        if bad:
            print(f"{' '.join(call)} failed ({status}):\n{out[-3000:]}")
        sys.stdout.flush()


main(sys.argv[1:])
