"""A scripted stand-in for either program, for the framing and matching tests.

    fake_program.py SCRIPT_JSON

SCRIPT_JSON is a list of steps, run in order:
  ["read"]                  read one command line (kept, numbered from 0)
  ["log", PATH]             write every command read so far to PATH, one JSON line each
  ["reply", I, {FIELDS}]    write {"id": <id of command I>, **FIELDS} as a line
  ["raw", TEXT]             write TEXT (code points 0-255 as bytes)
  ["frame", N, BYTE]        write "AUD N\\n" and N copies of BYTE
  ["stderr", TEXT]          write TEXT and a newline to standard error
  ["ignore_term"]           ignore SIGTERM from here on
  ["until_eof"]             read lines until the end of input
  ["hang"]                  sleep for ever
and then exit with status 0."""

import json
import signal
import sys
import time

commands = []
out = sys.stdout.buffer
for step in json.loads(sys.argv[1]):
    kind = step[0]
    if kind == "read":
        line = sys.stdin.readline()
        if not line:
            break
        commands.append(json.loads(line))
    elif kind == "log":
        with open(step[1], "w") as f:
            for command in commands:
                f.write(json.dumps(command) + "\n")
    elif kind == "reply":
        out.write(json.dumps(dict({"id": commands[step[1]]["id"]}, **step[2])).encode() + b"\n")
    elif kind == "raw":
        out.write(step[1].encode("latin-1"))
    elif kind == "frame":
        out.write(b"AUD %d\n" % step[1] + bytes([step[2]]) * step[1])
    elif kind == "stderr":
        sys.stderr.write(step[1] + "\n")
        sys.stderr.flush()
    elif kind == "ignore_term":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    elif kind == "until_eof":
        while sys.stdin.readline():
            pass
    elif kind == "hang":
        while True:
            time.sleep(60)
    out.flush()
