"""orv-listen through the library under a private PipeWire session: a tone player's
audio arrives as frames and events, a refusal as a typed error.

Run by CTest under `orv-desktop-session --audio` with ORV_LISTEN_BINARY and
ORV_TONE_PLAYER set."""

import array
import asyncio
import math
import unittest

from orv_host import Frame, Listen, ListenError, SpeechEnd, SpeechStart

from tests.live import BOUND, Fixture, from_environment

TONE_APP = "orvpyc-tone"
FREQUENCY = 440


def rms(samples):
    return math.sqrt(sum(s * s for s in samples) / len(samples)) / 32768.0


def zero_crossings(samples):
    return sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))


class ListenLive(unittest.TestCase):
    def test_a_tone_arrives_as_frames_between_speech_events(self):
        async def body():
            player = await Fixture.start(from_environment("ORV_TONE_PLAYER"), TONE_APP,
                                         ["--freq", str(FREQUENCY), "--amp", "0.3"])
            try:
                await player.line_starting("playing ")
                listen = await Listen.spawn(from_environment("ORV_LISTEN_BINARY"))
                try:
                    self.assertEqual(await listen.probe(), "granted")
                    with self.assertRaises(ListenError) as refused:
                        await listen.start("orvpyc-absent")
                    self.assertEqual((refused.exception.code, refused.exception.detail),
                                     ("APP_NOT_RUNNING", "orvpyc-absent"))
                    await listen.start(TONE_APP)
                    items = []

                    async def until_four_full_frames():
                        async for item in listen.output():
                            items.append(item)
                            if sum(isinstance(i, Frame) and len(i.pcm) == 8000
                                   for i in items) >= 4:
                                return
                    await asyncio.wait_for(until_four_full_frames(), BOUND)
                    rest = asyncio.ensure_future(
                        asyncio.wait_for(self.collect(listen), BOUND))
                    await listen.stop()
                    items += await rest
                    self.assertEqual(await listen.close(), 0)
                finally:
                    await listen.close()
            finally:
                await player.stop()
            return items

        items = asyncio.run(body())
        kinds = [type(i) for i in items if not isinstance(i, Frame)]
        self.assertEqual(kinds, [SpeechStart, SpeechEnd], items)
        frames = [i.pcm for i in items if isinstance(i, Frame)]
        self.assertTrue(all(len(pcm) == 8000 for pcm in frames[:-1]),
                        [len(pcm) for pcm in frames])
        # The frames after the gate opened hold the tone, read as 16-bit little-endian at
        # 16 kHz: 440 Hz crosses zero 880 times a second, 220 times in a 250 ms frame. A
        # loaded machine makes the player miss a graph cycle now and then, and the gap
        # costs its frame a score of crossings; a wrong format or rate shows in every
        # frame, so the frame closest to the tone is the one judged.
        start = items.index(next(i for i in items if isinstance(i, SpeechStart)))
        loud = [array.array("h", i.pcm) for i in items[start:]
                if isinstance(i, Frame) and len(i.pcm) == 8000]
        self.assertTrue(loud, "no full frame after the gate opened")
        closest = min(loud, key=lambda samples: abs(zero_crossings(samples) - FREQUENCY // 2))
        self.assertGreater(rms(closest), 0.1)
        self.assertLess(abs(zero_crossings(closest) - FREQUENCY // 2), 10,
                        [zero_crossings(samples) for samples in loud])

    @staticmethod
    async def collect(listen):
        return [item async for item in listen.output()]


if __name__ == "__main__":
    unittest.main()
