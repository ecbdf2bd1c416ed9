# A stand-in for the document-conversion worker program. It reads one request line at a time,
# {"path": "..."}, and behaves as the file name of the path asks; it ends at the end of its input.
import json
import os
import subprocess
import sys
import time

out = sys.stdout.buffer


def send(raw):
    out.write(raw)
    out.flush()


def line(value, end=b"\n"):
    send(json.dumps(value, ensure_ascii=False).encode() + end)


def progress(message, **extra):
    line({"kind": "progress", "message": message, **extra})


def result(text, formulas=(), skipped=0, **extra):
    line({"text": text, "formulas": list(formulas), "formulas_skipped": skipped, **extra})


for request in sys.stdin.buffer:
    path = json.loads(request)["path"]
    name = os.path.basename(path)
    if name == "ok":
        progress("Læser ok", zeta=1, alpha={"b": 2, "a": 1})
        result("Tekst fra ok", ["x^2", "\\frac{a}{b}"], 1)
    elif name == "two-progress":
        progress("side 1")
        progress("side 2")
        result("to sider")
    elif name in ("pid", "exit-after"):
        result(str(os.getpid()))
        if name == "exit-after":
            sys.exit(0)
    elif name == "echo":
        result(path)
    elif name == "done-kind":
        result("færdig", kind="done")
    elif name == "crlf":
        send(b"   " + json.dumps({"text": "crlf", "formulas": [], "formulas_skipped": 0}).encode() + b"  \r\n")
    elif name == "bad-progress":
        send(b'{"kind":"progress","message":"x"} junk\n')
        result("stale answer of bad-progress")
    elif name == "no-skipped":
        line({"text": "t", "formulas": []})
    elif name == "empty-line":
        send(b"\n")
    elif name == "non-utf8":
        send(b"\xff\xfe\n")
        result("stale answer of non-utf8")
    elif name == "error-field":
        result("delvis", error="Side 3 kunne ikke læses")
    elif name == "crash":
        sys.exit(3)
    elif name == "hang":
        sleeper = subprocess.Popen(["sleep", "300"])
        progress("hænger", worker=os.getpid(), grandchild=sleeper.pid)
        time.sleep(300)
    elif name.startswith("slow-"):
        time.sleep(float(name[len("slow-"):]))
        progress("vågen")
        result(name)
    else:
        result("ukendt: " + name)
