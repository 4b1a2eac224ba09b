"""The demo's host: drives orv-listen and orv-actuate the way the assistant does.

It starts the Weekly sync application, captures its audio with orv-listen, operates its
window with orv-actuate (accessibility snapshot, a press, typing into the notes entry, a
click, the display topology), stops the capture, and checks the result with orv-inspect:
a well-formed stream, and speech segments that match the sentences the application
spoke. Every command and reply and every event goes to the transcript with its time.

    demo_host.py --listen PATH --actuate PATH --inspect PATH --out FOLDER

Runs in whatever desktop its environment names (DISPLAY, the session bus, the audio
server). Exit status 0 when every step and check passed, 1 otherwise.
"""

import argparse
import asyncio
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "clients", "python"))
from orv_host import (Actuate, Frame, Listen, OrvError, ProtocolError,  # noqa: E402
                      RequestTimeout, SpeechEnd, SpeechStart, StreamStopped)
APP_ID = "weekly-sync"
WINDOW_TITLE = "Weekly sync"
NOTES_LINE = "Ship the release on Friday"
# How far the captured segments may lie from those of the audio the application played:
# the capture's windows fall anywhere on the played audio, and a loaded machine delays.
TOLERANCE_MS = 300


class DemoFailure(Exception):
    pass


class Transcript:
    def __init__(self, path):
        self.start = time.monotonic()
        self.lock = threading.Lock()
        self.file = open(path, "w", encoding="utf-8")

    def line(self, who, text):
        stamp = "[%7.3f s] %-8s %s" % (time.monotonic() - self.start, who, text)
        with self.lock:
            print(stamp, flush=True)
            self.file.write(stamp + "\n")
            self.file.flush()

    def text(self, text):
        with self.lock:
            print(text, flush=True)
            self.file.write(text + "\n")
            self.file.flush()


def compact(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False)


def running_with_identity(name):
    """Pids of the processes whose executable is called `name`."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                exe = os.readlink("/proc/%s/exe" % entry)
            except OSError:
                continue
            if os.path.basename(exe.removesuffix(" (deleted)")) == name:
                pids.append(int(entry))
    return sorted(pids)


def app_summary(message):
    """The application's messages, shortened where they are long."""
    if message.get("ready"):
        sentences = message["speech"]["sentences"]
        return ("window %r is up (pid %d); %d sentences ready to speak"
                % (WINDOW_TITLE, message["pid"], len(sentences)))
    if "geometry" in message:
        return "controls at " + ", ".join("%s (%d, %d)" % (name, g["x"], g["y"])
                                         for name, g in message["geometry"].items())
    return compact(message)


class Lines:
    """JSON lines from a pipe, read on a thread into a queue."""

    def __init__(self, pipe, name, transcript, echo):
        self.queue = queue.Queue()
        self.name = name
        self.transcript = transcript
        self.echo = echo
        self.backlog = []
        threading.Thread(target=self._read, args=(pipe,), daemon=True).start()

    def _read(self, pipe):
        for raw in pipe:
            text = raw.decode("utf-8", errors="replace").rstrip("\n")
            try:
                message = json.loads(text)
            except ValueError:
                self.transcript.line(self.name, "(not JSON) " + text)
                continue
            if self.echo:
                self.transcript.line(self.name, "<- " + self.echo(message))
            self.queue.put(message)
        self.queue.put(None)

    def wait_for(self, predicate, timeout, what):
        """The first message, in order of arrival, that `predicate` accepts and that no
        earlier wait took; messages that do not match are kept for later waits."""
        for i, message in enumerate(self.backlog):
            if predicate(message):
                return self.backlog.pop(i)
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise DemoFailure("%s: nothing within %g s" % (what, timeout))
            try:
                message = self.queue.get(timeout=left)
            except queue.Empty:
                continue
            if message is None:
                self.queue.put(None)
                raise DemoFailure("%s: %s closed its output first" % (what, self.name))
            if predicate(message):
                return message
            self.backlog.append(message)


class StderrLog:
    """A child's standard error: kept, and shown in the transcript line by line."""

    def __init__(self, pipe, name, transcript, show):
        self.lines = []
        threading.Thread(target=self._read, args=(pipe, name, transcript, show),
                         daemon=True).start()

    def _read(self, pipe, name, transcript, show):
        for raw in pipe:
            text = raw.decode("utf-8", errors="replace").rstrip("\n")
            self.lines.append(text)
            if show:
                transcript.line(name, "stderr: " + text)

    def tail(self):
        return " | ".join(self.lines[-5:]) or "(nothing)"


class ListenOutput:
    """orv-listen's frames and events as the library delivers them: events into the
    transcript, frames counted. Its raw output is kept byte for byte in a file for
    orv-inspect, which checks the framing strictly and names the byte of a fault."""

    def __init__(self, listen, transcript):
        self.transcript = transcript
        self.frames = 0
        self.audio_bytes = 0
        self.events = []
        self.problem = None
        self.task = asyncio.ensure_future(self._follow(listen))

    async def _follow(self, listen):
        try:
            async for item in listen.output():
                if isinstance(item, Frame):
                    self.frames += 1
                    self.audio_bytes += len(item.pcm)
                    if self.frames == 1:
                        self.transcript.line("listen", "first PCM frame (%d bytes)"
                                             % len(item.pcm))
                else:
                    self.events.append(item)
                    self.transcript.line("listen", "event %s  (after %.3f s of audio, %d "
                                         "frames)" % (event_text(item),
                                                      self.audio_bytes / 32000.0, self.frames))
        except ProtocolError as e:
            self.problem = str(e)


def event_text(item):
    """An event as orv-listen wrote it."""
    if isinstance(item, SpeechStart):
        return compact({"atMs": item.at_ms, "evt": "speechStart"})
    if isinstance(item, SpeechEnd):
        return compact({"atMs": item.at_ms, "evt": "speechEnd"})
    if isinstance(item, StreamStopped):
        return compact({"error": item.error, "evt": "streamStopped"})
    return compact(item.message)


class Demo:
    def __init__(self, args):
        self.args = args
        self.out = os.path.abspath(args.out)
        os.makedirs(self.out, exist_ok=True)
        self.work = tempfile.mkdtemp(prefix="orv-demo-")
        self.transcript = Transcript(os.path.join(self.out, "transcript.txt"))
        self.children = []  # (name, Popen) of the application, stopped in reverse order
        self.listen = self.actuate = None
        self.checks = []

    # --- processes -------------------------------------------------------------------
    def spawn(self, name, argv, env=None):
        try:
            child = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        except OSError as e:
            raise DemoFailure("cannot start %s (%s): %s" % (name, argv[0], e))
        self.children.append((name, child))
        self.transcript.line(name, "started %s (pid %d)" % (os.path.basename(argv[0]), child.pid))
        return child

    async def stop_children(self):
        # The library closes a program's input, waits, then ends it by its pid.
        for program in (self.actuate, self.listen):
            if program is not None:
                await program.close(timeout=10)
        if self.listen is not None:
            self.capture_file.close()
        for name, child in reversed(self.children):
            if child.poll() is None:
                try:
                    child.stdin.close()
                except OSError:
                    pass
                try:
                    child.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.transcript.line(name, "did not exit within 10 s of its input closing; "
                                               "killing pid %d" % child.pid)
                    child.kill()
                    child.wait(timeout=10)
        self.children = []
        shutil.rmtree(self.work, ignore_errors=True)

    # --- talking to the programs -----------------------------------------------------
    def tracer(self, name):
        def trace(direction, message):
            if name == "listen" and "evt" in message:
                return  # events are shown where the output is followed, with the frames
            self.transcript.line(name, "%s %s" % (direction, compact(message)))
        return trace

    def stderr_shower(self, name):
        return lambda line: self.transcript.line(name, "stderr: " + line)

    async def ask(self, program, what, coroutine):
        """The result of one command; the library's errors become the demo's failure."""
        try:
            return await coroutine
        except RequestTimeout as e:
            raise DemoFailure("%s: %s (standard error: %s)"
                              % (what, e, " | ".join(list(program.stderr_lines)[-5:])
                                 or "(nothing)"))
        except ProtocolError as e:
            raise DemoFailure("%s: its output went wrong: %s (orv-inspect %s names the byte)"
                              % (what, e, self.capture_file.name))
        except OrvError as e:
            raise DemoFailure("%s: %s" % (what, e))

    def listen_request(self, what, coroutine):
        return self.ask(self.listen, "orv-listen %r" % what, coroutine)

    def actuate_request(self, what, coroutine):
        return self.ask(self.actuate, "orv-actuate %r" % what, coroutine)

    async def app_wait(self, predicate, what, timeout=10):
        return await asyncio.to_thread(self.app_out.wait_for, predicate, timeout,
                                       "Weekly sync " + what)

    # --- the steps ---------------------------------------------------------------------
    async def start_app(self):
        # Programs find the application by its identity, the lowest pid of that name.
        others = running_with_identity(APP_ID)
        if others:
            raise DemoFailure("another %s is running (pid %s), so the demo's application "
                              "would not be the one found by name; end it first"
                              % (APP_ID, ", ".join(map(str, others))))
        interpreter = os.path.join(self.work, APP_ID)
        shutil.copy2(os.path.realpath("/usr/bin/python3"), interpreter)
        self.app = self.spawn("app", [interpreter, os.path.join(HERE, "weekly_sync.py"),
                                      self.work])
        self.app_out = Lines(self.app.stdout, "app", self.transcript, echo=app_summary)
        self.app_err = StderrLog(self.app.stderr, "app", self.transcript, show=True)
        try:
            ready = await self.app_wait(lambda m: m.get("ready"), "ready line", timeout=60)
        except DemoFailure as e:
            raise DemoFailure("%s (standard error: %s)" % (e, self.app_err.tail()))
        self.speech = ready["speech"]

    async def start_listen(self):
        self.capture_file = open(os.path.join(self.out, "capture.stream"), "wb")
        try:
            self.listen = await Listen.spawn(
                self.args.listen, trace=self.tracer("listen"),
                on_stderr=self.stderr_shower("listen"), record=self.capture_file)
        except OrvError as e:
            self.capture_file.close()
            raise DemoFailure(str(e))
        self.transcript.line("listen", "started %s (pid %d)"
                             % (os.path.basename(self.args.listen), self.listen.pid))
        self.stream = ListenOutput(self.listen, self.transcript)
        permission = await self.listen_request("probe", self.listen.probe(timeout=15))
        if permission != "granted":
            raise DemoFailure("orv-listen cannot reach the audio server: probe answered %r"
                              % permission)
        await self.listen_request("start", self.listen.start(APP_ID, WINDOW_TITLE, timeout=45))

    async def start_actuate(self):
        try:
            self.actuate = await Actuate.spawn(
                self.args.actuate, trace=self.tracer("actuate"),
                on_stderr=self.stderr_shower("actuate"), ready_timeout=15)
        except OrvError as e:
            raise DemoFailure("orv-actuate ready line: %s" % e)
        self.transcript.line("actuate", "started %s (pid %d)"
                             % (os.path.basename(self.args.actuate), self.actuate.pid))

    async def operate_window(self):
        actuate = self.actuate
        elements = await self.actuate_request("axSnapshot", actuate.ax_snapshot(APP_ID))
        for e in elements:
            self.transcript.line("actuate", "   element %d: %s %r%s"
                                 % (e.ref, e.role, e.name, "" if e.enabled else " (disabled)"))

        def find(role, name):
            for e in elements:
                if (e.role, e.name) == (role, name):
                    return e.ref
            raise DemoFailure("axSnapshot lists no %s named %r (it lists %s)"
                              % (role, name, ", ".join("%s %r" % (e.role, e.name)
                                                       for e in elements) or "nothing"))

        start_ref = find("AXButton", "Start meeting")
        notes_ref = find("AXTextField", "Notes")

        performed = await self.actuate_request("axPerform", actuate.ax_perform(
            APP_ID, start_ref, action="press", expect="Start meeting"))
        self.expect_equal("axPerform press", performed, "pressed AXButton Start meeting")
        await self.app_wait(lambda m: m.get("pressed") == "Start meeting", "reporting the press")
        await self.app_wait(lambda m: m.get("speaking"), "starting to speak")

        await self.actuate_request("axPerform", actuate.ax_perform(
            APP_ID, notes_ref, action="focus", expect="Notes"))
        await self.actuate_request("type", actuate.type(NOTES_LINE))
        await self.app_wait(lambda m: m.get("notes") == NOTES_LINE,
                            "notes entry holding %r" % NOTES_LINE)
        self.checks.append("the notes entry holds the typed line")

        topology = await self.actuate_request("topology", actuate.topology())
        if topology.count < 1:
            raise DemoFailure("topology lists no display: %s" % (topology,))
        self.checks.append("the topology lists %d display(s)" % topology.count)

        self.app.stdin.write(b"geometry\n")
        self.app.stdin.flush()
        geometry = (await self.app_wait(lambda m: "geometry" in m, "geometry"))["geometry"]
        hand = geometry["Raise hand"]
        # The application knows root-window coordinates; the programs speak global ones,
        # whose origin is the main display's top-left corner. The root window's origin
        # is the top-left corner of all displays together.
        root_x = min(d.x for d in topology.displays)
        root_y = min(d.y for d in topology.displays)
        x = root_x + hand["x"] + hand["w"] / 2.0
        y = root_y + hand["y"] + hand["h"] / 2.0
        observed = (await self.actuate_request("click", actuate.click(x, y))).observed
        if abs(observed.x - x) > 1 or abs(observed.y - y) > 1:
            raise DemoFailure("click: the pointer is at (%g, %g), not at (%g, %g)"
                              % (observed.x, observed.y, x, y))
        await self.app_wait(lambda m: m.get("pressed") == "Raise hand",
                            "reporting the click on Raise hand")
        self.checks.append("the click reached the Raise hand button")

    async def finish_capture(self):
        done = await self.app_wait(lambda m: m.get("doneSpeaking"), "finishing its sentences",
                                   timeout=90)
        if done.get("status") != 0:
            raise DemoFailure("the application's player failed (status %s): %s"
                              % (done.get("status"), done.get("stderr", "")))
        await self.listen_request("stop", self.listen.stop(timeout=20))
        status = await self.listen.wait_exit(timeout=10)
        if status is None:
            raise DemoFailure("orv-listen did not exit within 10 s of its stop reply")
        self.expect_equal("orv-listen exit status", status, 0)
        try:
            await asyncio.wait_for(self.stream.task, 10)  # the end of the stream is seen
        except asyncio.TimeoutError:
            raise DemoFailure("orv-listen's standard output stayed open after it exited")
        if self.stream.problem:
            raise DemoFailure("orv-listen's output cannot be followed: " + self.stream.problem)
        self.transcript.line("listen", "%d frames arrived, %.3f s of audio, %d events"
                             % (self.stream.frames, self.stream.audio_bytes / 32000.0,
                                len(self.stream.events)))
        await self.actuate_request("quit", self.actuate.quit())
        if self.stream.frames == 0:
            raise DemoFailure("orv-listen sent no PCM frame (standard error: %s)"
                              % (" | ".join(list(self.listen.stderr_lines)[-5:]) or "(nothing)"))

    def inspect(self, stream, prefix=None):
        argv = [self.args.inspect, "--json", stream]
        if prefix:
            argv[1:1] = ["--out", prefix]
        run = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        try:
            report = json.loads(run.stdout)
        except ValueError:
            raise DemoFailure("orv-inspect gave no report (status %d): %s"
                              % (run.returncode, run.stderr.decode(errors="replace")))
        return report

    def check_capture(self):
        capture = os.path.join(self.out, "capture")
        report = self.inspect(capture + ".stream", capture)
        text = subprocess.run([self.args.inspect, capture + ".stream"], stdout=subprocess.PIPE,
                              timeout=60).stdout.decode(errors="replace")
        self.transcript.text("\norv-inspect " + capture + ".stream:\n" + text.rstrip())
        if not report["wellFormed"]:
            raise DemoFailure("orv-inspect refuses the captured stream at byte offset %d: %s"
                              % (report["error"]["offset"], report["error"]["message"]))
        self.checks.append("the captured stream is well formed (%d bytes, %d frames)"
                           % (report["bytes"], report["fullFrames"] + report["shortFrames"]))
        captured = [(s["startMs"], s["endMs"]) for s in report["segments"]]
        expected = self.expected_segments()
        self.compare_segments(captured, expected)

    def expected_segments(self):
        """The segments the gate marks in the audio the application played: that audio,
        at the stream's rate, framed as orv-listen frames it, read by orv-inspect."""
        import warnings

        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            import audioop  # Debian 12's Python has it; later ones drop it

        with wave.open(self.speech["wav"], "rb") as w:
            rate, pcm = w.getframerate(), w.readframes(w.getnframes())
        if rate != 16000:
            pcm, _ = audioop.ratecv(pcm, 2, 1, rate, 16000, None)
        path = os.path.join(self.work, "played.stream")
        with open(path, "wb") as f:
            for at in range(0, len(pcm), 8000):
                chunk = pcm[at:at + 8000]
                f.write(b"AUD %d\n" % len(chunk) + chunk)
        report = self.inspect(path)
        return [(s["startMs"], s["endMs"]) for s in report["gateSegmentsAtCurrent"]]

    def compare_segments(self, captured, expected):
        sentences = self.speech["sentences"]
        self.transcript.text("\nspeech segments: captured (capture clock) against played "
                             "(the application's audio, shifted to the first segment):")
        if len(expected) != len(sentences):
            raise DemoFailure("the played audio itself has %d segments for %d sentences"
                              % (len(expected), len(sentences)))
        shift = captured[0][0] - expected[0][0] if captured else 0
        problems = []
        for i, sentence in enumerate(sentences):
            e = (expected[i][0] + shift, expected[i][1] + shift)
            if i < len(captured):
                c = captured[i]
                start_off, length_off = c[0] - e[0], (c[1] - c[0]) - (e[1] - e[0])
                ok = abs(start_off) <= TOLERANCE_MS and abs(length_off) <= TOLERANCE_MS
                self.transcript.text("  %d. %-55s captured %6.3f-%6.3f s, played %6.3f-%6.3f s"
                                     "  %s" % (i + 1, repr(sentence["text"]), c[0] / 1000.0,
                                               c[1] / 1000.0, e[0] / 1000.0, e[1] / 1000.0,
                                               "ok" if ok else "MISMATCH"))
                if not ok:
                    problems.append("segment %d starts %+d ms and lasts %+d ms off the sentence"
                                    % (i + 1, start_off, length_off))
            else:
                self.transcript.text("  %d. %-55s not captured" % (i + 1, repr(sentence["text"])))
        if len(captured) != len(sentences):
            problems.append("%d speech segments captured for %d sentences spoken"
                            % (len(captured), len(sentences)))
        if problems:
            raise DemoFailure("the speech segments do not match the sentences: "
                              + "; ".join(problems))
        self.checks.append("%d speech segments match the %d sentences (within %d ms)"
                           % (len(captured), len(sentences), TOLERANCE_MS))

    def expect_equal(self, what, actual, expected):
        if actual != expected:
            raise DemoFailure("%s: %r, expected %r" % (what, actual, expected))

    async def run(self):
        steps = [("start the Weekly sync application", self.start_app),
                 ("start the capture with orv-listen", self.start_listen),
                 ("start orv-actuate", self.start_actuate),
                 ("operate the window", self.operate_window),
                 ("wait for the sentences, then stop the capture", self.finish_capture),
                 ("check the capture", self.check_capture)]
        failed = None
        try:
            for title, step in steps:
                self.transcript.text("\n== " + title)
                try:
                    if asyncio.iscoroutinefunction(step):
                        await step()
                    else:
                        step()
                except DemoFailure as e:
                    failed = (title, str(e))
                    break
                except Exception as e:  # a fault of this script: still tear down
                    import traceback

                    traceback.print_exc()
                    failed = (title, "unexpected %s: %s" % (type(e).__name__, e))
                    break
        finally:
            await self.stop_children()
        self.transcript.text("")
        for check in self.checks:
            self.transcript.text("passed: " + check)
        capture = os.path.join(self.out, "capture")
        if os.path.exists(capture + ".wav"):
            self.transcript.text("files: %s.wav, %s.png, %s.events.jsonl, %s.stream, %s"
                                 % (capture, capture, capture, capture,
                                    os.path.join(self.out, "transcript.txt")))
        if failed:
            self.transcript.text("demo FAILED at step '%s': %s" % failed)
            return 1
        self.transcript.text("demo passed")
        return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--listen", required=True)
    parser.add_argument("--actuate", required=True)
    parser.add_argument("--inspect", required=True)
    parser.add_argument("--out", required=True)
    sys.exit(asyncio.run(Demo(parser.parse_args()).run()))


if __name__ == "__main__":
    main()
