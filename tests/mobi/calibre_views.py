"""Runs calibre's console tools for many books in one process: started by calibre_readback.py as
`calibre-debug -e calibre_views.py -- LIST`, so that the tools' start-up (a second or two of processor
time per call) is paid once.

Each tool is called through the console entry its own launcher script in /usr/bin calls, with the
arguments it takes on the command line, as a black box: `ebook-meta BOOK --get-cover=FILE`,
`ebook-convert BOOK OUT [OPTIONS]` and `calibre-debug --inspect-mobi BOOK`. LIST holds one call a line, its fields separated by tabs:
  meta    BOOK  LISTING  COVER   the listing ebook-meta prints goes to LISTING
  convert BOOK  OUT  [OPTION...]
  inspect BOOK  FOLDER           the dump is written into FOLDER, as the console tool writes it into
                                 its working folder
For each call one line is printed: "@@@ N ok" or "@@@ N failed" followed by the call's output (the
tail of it) up to the next "@@@" line. A call fails on an exception, a non-zero exit, or (but for
meta, whose cover drawing may fail while its listing is complete) a Python traceback in its output.
"""
import os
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
    from calibre.debug import main as calibre_debug

    calls = [line.rstrip("\n").split("\t") for line in open(args[0], encoding="utf-8") if line.strip()]
    home = os.getcwd()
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
            os.chdir(call[2])
            try:
                status, out = captured(lambda: calibre_debug(["calibre-debug", "--inspect-mobi", book]))
            finally:
                os.chdir(home)
        else:
            status, out = 2, f"unknown call {kind}"
        bad = status != 0 or (traceback_fails and "Traceback (most recent call last)" in out)
        print(f"@@@ {n} {'failed' if bad else 'ok'}")
        if bad:
            print(f"{' '.join(call)} failed ({status}):\n{out[-3000:]}")
        sys.stdout.flush()


main(sys.argv[1:])
