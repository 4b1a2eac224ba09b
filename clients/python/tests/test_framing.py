"""Framing and matching over a scripted stand-in for the programs (fake_program.py)."""

import asyncio
import io
import json
import os
import sys
import tempfile
import unittest

from orv_host import (Actuate, ActuateError, ChildExited, Element, Frame, Listen,
                      ListenError, Point, ProtocolError, RequestTimeout, SpeechEnd,
                      SpeechStart, StreamStopped)

FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_program.py")
READY = ["raw", '{"ready":true}\n']
# Every wait of these tests is bounded: a fault shows as a failure, never as a hang.
BOUND = 20.0


def fake(*steps):
    return [sys.executable, FAKE, json.dumps(list(steps))]


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, BOUND * 2))


async def collect(listen):
    return [item async for item in listen.output()]


class ListenFraming(unittest.TestCase):
    def test_replies_frames_and_events_arrive_apart_and_in_order(self):
        # Frame bytes that look like record starts ("{", "\n", "A") must be taken by count.
        async def body():
            recorded = io.BytesIO()
            traced = []
            listen = await Listen.spawn(
                fake(["read"], ["reply", 0, {"ok": True}],
                     ["raw", '{"atMs":1000,"evt":"speechStart"}\n'],
                     ["frame", 8000, ord("{")], ["frame", 3, ord("\n")],
                     ["raw", '{"atMs":3350,"evt":"speechEnd"}\n'],
                     ["frame", 5, ord("A")], ["frame", 0, 0],
                     ["raw", '{"error":"SOURCE_GONE","evt":"streamStopped"}\n'],
                     ["read"], ["frame", 2718, 7], ["reply", 1, {"ok": True}]),
                record=recorded, trace=lambda d, m: traced.append((d, m)))
            await listen.start("weekly-sync")
            items = asyncio.ensure_future(collect(listen))
            await listen.stop()
            items = await asyncio.wait_for(items, BOUND)
            self.assertEqual(await listen.close(), 0)
            return items, recorded.getvalue(), traced

        items, recorded, traced = run(body())
        self.assertEqual(items, [SpeechStart(1000), Frame(b"{" * 8000), Frame(b"\n" * 3),
                                 SpeechEnd(3350), Frame(b"A" * 5), Frame(b""),
                                 StreamStopped("SOURCE_GONE"), Frame(b"\x07" * 2718)])
        self.assertEqual(recorded[:len('{"id": 1, "ok": true}\n')], b'{"id": 1, "ok": true}\n')
        self.assertTrue(recorded.endswith(b"AUD 2718\n" + b"\x07" * 2718 + b'{"id": 2, "ok": true}\n'))
        self.assertEqual(len(recorded), 22 + 33 + 8009 + 10 + 32 + 11 + 6 + 46 + 2727 + 22)
        # Each direction in its order; how the two interleave depends on the scheduler.
        self.assertEqual([m["cmd"] for d, m in traced if d == "->"], ["start", "stop"])
        self.assertEqual([m.get("evt", m.get("id")) for d, m in traced if d == "<-"],
                         [1, "speechStart", "speechEnd", "streamStopped", 2])

    def test_commands_carry_their_fields_and_replies_match_by_id(self):
        # The fake answers the second request first: each caller still gets its own reply.
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "commands")

            async def body():
                listen = await Listen.spawn(fake(
                    ["read"], ["read"], ["log", log],
                    ["reply", 1, {"ok": True}], ["reply", 0, {"ok": True, "permission": "denied"}],
                    ["read"], ["log", log], ["reply", 2, {"ok": True}]))
                probe = asyncio.ensure_future(listen.probe())
                start = asyncio.ensure_future(listen.start("weekly-sync", "Weekly sync"))
                results = await asyncio.gather(probe, start)
                await listen.start("other")
                await listen.close()
                return results

            self.assertEqual(run(body()), ["denied", None])
            with open(log) as f:
                commands = [json.loads(line) for line in f]
        self.assertEqual(commands, [
            {"cmd": "probe", "id": 1},
            {"cmd": "start", "id": 2, "bundleId": "weekly-sync", "windowTitleHint": "Weekly sync"},
            {"cmd": "start", "id": 3, "bundleId": "other"}])

    def test_a_malformed_stream_fails_the_pending_request_and_the_output(self):
        # The child stays alive after the fault, so only the framing can end the wait.
        cases = [
            ("an unknown record start", ["raw", "XYZ\n"]),
            ("a frame size that is not a number", ["raw", "AUD 12x\n"]),
            ("a frame header without its size", ["raw", "AUD\n"]),
            ("a frame larger than the limit", ["raw", "AUD 99999999\n"]),
            ("a line that is not JSON", ["raw", "{not json\n"]),
            ("an event without its fields", ["raw", '{"evt":"speechStart"}\n']),
            ("a blank line", ["raw", "\n"]),
        ]
        for name, bad in cases:
            with self.subTest(name):
                async def body():
                    listen = await Listen.spawn(fake(["read"], bad, ["until_eof"]))
                    with self.assertRaises(ProtocolError):
                        await listen.probe()
                    with self.assertRaises(ProtocolError):
                        await collect(listen)
                    with self.assertRaises(ProtocolError):  # later requests too
                        await listen.stop()
                    self.assertEqual(await listen.close(), 0)
                run(body())

    def test_output_that_ends_inside_a_record_is_an_error(self):
        cases = [("inside a frame", ["raw", "AUD 8000\n0123456789"]),
                 ("inside a line", ["raw", '{"id":1,"ok"']),
                 ("inside a frame header", ["raw", "AUD 80"])]
        for name, bad in cases:
            with self.subTest(name):
                async def body():
                    listen = await Listen.spawn(fake(["read"], bad))
                    with self.assertRaises(ProtocolError):
                        await listen.probe()
                    with self.assertRaises(ProtocolError):
                        await collect(listen)
                    await listen.close()
                run(body())

    def test_refusals_are_typed_errors_with_the_programs_words(self):
        cases = [({"ok": False, "error": "APP_NOT_RUNNING", "detail": "weekly-sync"},
                  "APP_NOT_RUNNING", "weekly-sync"),
                 ({"ok": False, "error": "ALREADY_RUNNING"}, "ALREADY_RUNNING", None)]
        for reply, code, detail in cases:
            with self.subTest(code):
                async def body():
                    listen = await Listen.spawn(fake(["read"], ["reply", 0, reply], ["until_eof"]))
                    with self.assertRaises(ListenError) as caught:
                        await listen.start("weekly-sync")
                    await listen.close()
                    return caught.exception
                error = run(body())
                self.assertEqual((error.command, error.code, error.detail), ("start", code, detail))

    def test_a_child_that_ends_without_replying_says_so_with_its_diagnostics(self):
        async def body():
            listen = await Listen.spawn(fake(["read"], ["stderr", "[orv-listen] going away"]))
            with self.assertRaises(ChildExited) as caught:
                await listen.probe()
            self.assertEqual(await collect(listen), [])
            await listen.close()
            with self.assertRaises(ChildExited):  # at once, not after a time-out
                await listen.probe(timeout=BOUND * 4)
            return caught.exception
        error = run(body())
        self.assertIn("[orv-listen] going away", str(error))


class Requests(unittest.TestCase):
    def test_no_reply_times_out_and_a_late_reply_is_dropped(self):
        async def body():
            actuate = await Actuate.spawn(fake(
                READY, ["read"], ["read"], ["reply", 0, {"ok": True}],
                ["reply", 1, {"ok": True, "observed": {"x": 3.0, "y": 4.0}}], ["until_eof"]))
            with self.assertRaises(RequestTimeout):
                await actuate.ping(timeout=0.05)  # the fake answers only after a second command
            point = await actuate.cursor()
            await actuate.close()
            return point
        self.assertEqual(run(body()), Point(3.0, 4.0))

    def test_close_ends_a_child_that_holds_on(self):
        # The wait before each signal: long for a child that ends by itself, short for
        # those that never do (how long they are waited for does not change the outcome).
        cases = [("ends with its input", [READY, ["until_eof"]], BOUND / 2, 0),
                 ("ignores its input", [READY, ["hang"]], 0.5, -15),
                 ("ignores SIGTERM", [["ignore_term"], READY, ["hang"]], 0.5, -9)]
        for name, steps, wait, status in cases:
            with self.subTest(name):
                async def body():
                    actuate = await Actuate.spawn(fake(*steps))
                    return await actuate.close(timeout=wait), actuate.pid
                got, pid = run(body())
                self.assertEqual(got, status)
                with self.assertRaises(ProcessLookupError):
                    os.kill(pid, 0)


class ActuateFraming(unittest.TestCase):
    def test_ready_line_is_required(self):
        # Only the child that never writes is given a short wait.
        cases = [("another first line", [["raw", '{"id":0,"ok":true}\n'], ["until_eof"]],
                  BOUND / 2, ProtocolError),
                 ("no line at all", [["until_eof"]], 0.5, RequestTimeout),
                 ("ends first", [["stderr", "cannot open display"]], BOUND / 2, ChildExited)]
        for name, steps, wait, error in cases:
            with self.subTest(name):
                async def body():
                    with self.assertRaises(error):
                        await Actuate.spawn(fake(*steps), ready_timeout=wait)
                run(body())

    def test_replies_become_records_and_refusals_typed_errors(self):
        snapshot = {"ok": True, "elements": [
            {"ref": 0, "role": "AXButton", "name": "OK", "enabled": True},
            {"ref": 1, "role": "AXButton", "name": "Delete", "enabled": False}]}
        topology = {"ok": True, "count": 1, "main": {"x": 0, "y": 0, "w": 1280, "h": 800},
                    "displays": [{"id": 1, "x": 0, "y": 0, "w": 1280, "h": 800, "main": True,
                                  "pw": 1280, "ph": 800}]}

        async def body():
            actuate = await Actuate.spawn(fake(
                READY, ["read"], ["reply", 0, snapshot],
                ["read"], ["reply", 1, {"ok": False, "error": "element 7 is no longer on screen"}],
                ["read"], ["reply", 2, topology],
                ["read"], ["reply", 3, {"ok": True, "requested": {"x": 1, "y": 2}}],
                ["until_eof"]))
            elements = await actuate.ax_snapshot("weekly-sync")
            with self.assertRaises(ActuateError) as refused:
                await actuate.ax_perform("weekly-sync", 7, expect="OK")
            shown = await actuate.topology()
            with self.assertRaises(ProtocolError):  # a move reply without "observed"
                await actuate.move(1, 2)
            await actuate.close()
            return elements, refused.exception, shown

        elements, refused, shown = run(body())
        self.assertEqual(elements, [Element(0, "AXButton", "OK", True),
                                    Element(1, "AXButton", "Delete", False)])
        self.assertEqual((refused.command, refused.text),
                         ("axPerform", "element 7 is no longer on screen"))
        self.assertEqual((shown.count, shown.main.w, shown.displays[0].main), (1, 1280.0, True))


if __name__ == "__main__":
    unittest.main()
