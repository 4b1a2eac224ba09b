"""orv-actuate through the library on a private desktop with a window manager and an
accessibility bus: a GTK window's controls listed, pressed and typed into, the pointer
moved, refusals as typed errors with the program's words.

Run by CTest under `orv-desktop-session --wm --a11y` with ORV_ACTUATE_BINARY and
ORV_AX_FIXTURE set."""

import asyncio
import time
import unittest

from orv_host import Actuate, ActuateError, Element, Point

from tests.live import BOUND, Fixture, from_environment

AX_APP = "orvpyc-ax"


async def snapshot_when_listed(actuate, bundle_id):
    """The application's bridge registers on the bus a moment after its window shows;
    asked again until it is listed, for at most BOUND seconds."""
    deadline = time.monotonic() + BOUND
    while True:
        try:
            return await actuate.ax_snapshot(bundle_id)
        except ActuateError:
            if time.monotonic() > deadline:
                raise
        await asyncio.sleep(0.05)  # the interval between two looks, not a wait for readiness


def ref_of(elements, role, name):
    for e in elements:
        if (e.role, e.name) == (role, name):
            return e.ref
    raise AssertionError("no %s %r in %s" % (role, name, elements))


class ActuateLive(unittest.TestCase):
    def test_a_window_is_listed_pressed_and_typed_into(self):
        async def body():
            fixture = await Fixture.start("/usr/bin/python3", AX_APP,
                                          [from_environment("ORV_AX_FIXTURE", executable=False), "mixed"])
            try:
                await fixture.line_starting("ready ")
                async with await Actuate.spawn(from_environment("ORV_ACTUATE_BINARY")) as actuate:
                    elements = await snapshot_when_listed(actuate, AX_APP)
                    ok = ref_of(elements, "AXButton", "OK")
                    self.assertIn(Element(ref_of(elements, "AXButton", "Delete"), "AXButton",
                                          "Delete", False), elements)

                    self.assertEqual(await actuate.ax_perform(AX_APP, ok, expect="OK"),
                                     "pressed AXButton OK")
                    await fixture.line_starting("activated OK")

                    entry = ref_of(elements, "AXTextField", "Search here")
                    await actuate.ax_perform(AX_APP, entry, action="focus", expect="Search here")
                    await fixture.line_starting("focus entry")
                    await actuate.type("hello")
                    await fixture.line_starting("text entry hello")

                    moved = await actuate.move(40, 30)
                    self.assertEqual((moved.requested, moved.observed),
                                     (Point(40, 30), Point(40, 30)))
                    self.assertEqual(await actuate.cursor(), Point(40, 30))
                    self.assertGreaterEqual((await actuate.topology()).count, 1)

                    refusals = [
                        (actuate.ax_perform(AX_APP, ok, expect="Cancel"),
                         "the window changed — element %d is now 'OK', not 'Cancel'" % ok),
                        (actuate.ax_snapshot("orvpyc-absent"),
                         "no running application with bundle id orvpyc-absent"),
                        (actuate.request("orvpyc-unknown"), None),
                    ]
                    for call, text in refusals[:2]:
                        with self.assertRaises(ActuateError) as refused:
                            await call
                        self.assertEqual(refused.exception.text, text)
                    # request() hands back the reply as it is; the program judges the command.
                    reply = await refusals[2][0]
                    self.assertEqual((reply["ok"], reply["error"]),
                                     (False, "unknown cmd orvpyc-unknown"))
                    await actuate.quit()
                    self.assertEqual(await actuate.wait_exit(BOUND), 0)
            finally:
                await fixture.stop()

        asyncio.run(body())


if __name__ == "__main__":
    unittest.main()
