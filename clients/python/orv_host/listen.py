"""orv-listen as a child process: its commands as methods, its output as an async
iterator of frames and events.

Its standard output holds two kinds of record: a JSON line (first byte "{") and a PCM
frame, "AUD <n>\\n" followed by exactly n bytes. Replies are matched to requests by
`id`; frames and events (JSON lines with "evt") go, in order, to `output()`."""

import asyncio
import dataclasses
from typing import Optional, Union

from ._child import DEFAULT_LINE_LIMIT, Child, find_program, fresh, parse_object
from .errors import ListenError, ProtocolError

PROGRAM = "orv-listen"
# Frames are 8000 bytes; a header announcing more than this is not a frame.
DEFAULT_FRAME_LIMIT = 1024 * 1024


@dataclasses.dataclass(frozen=True)
class Frame:
    """16-bit signed little-endian mono PCM at 16000 Hz."""
    pcm: bytes


@dataclasses.dataclass(frozen=True)
class SpeechStart:
    at_ms: int


@dataclasses.dataclass(frozen=True)
class SpeechEnd:
    at_ms: int


@dataclasses.dataclass(frozen=True)
class StreamStopped:
    """The capture ended without "stop"; `error` is orv-listen's code (e.g.
    "SOURCE_GONE")."""
    error: str


@dataclasses.dataclass(frozen=True)
class OtherEvent:
    """An event this package does not name: the whole JSON object."""
    message: dict


Output = Union[Frame, SpeechStart, SpeechEnd, StreamStopped, OtherEvent]
_END = object()


def event_from(message):
    kind = message.get("evt")
    try:
        if kind == "speechStart":
            return SpeechStart(int(message["atMs"]))
        if kind == "speechEnd":
            return SpeechEnd(int(message["atMs"]))
        if kind == "streamStopped":
            return StreamStopped(str(message["error"]))
    except (KeyError, TypeError, ValueError):
        raise ProtocolError("orv-listen sent an event without its fields: %r" % message)
    return OtherEvent(message)


class Listen(Child):
    NAME = PROGRAM

    @classmethod
    async def spawn(cls, program=None, *, env=None, trace=None, on_stderr=None, record=None,
                    line_limit=DEFAULT_LINE_LIMIT, frame_limit=DEFAULT_FRAME_LIMIT):
        """Starts orv-listen (`program`, else orv-listen on PATH) with `env` (default:
        this process's environment).

        trace(direction, message): called with "->" and each command sent, "<-" and each
        JSON line received (replies and events). on_stderr(line): each diagnostic line.
        record: a binary file that receives every byte of standard output as it arrives
        (for orv-inspect)."""
        process = await cls._spawn(find_program(program, PROGRAM), env, line_limit)
        return cls(process, trace, on_stderr, record, frame_limit)

    def __init__(self, process, trace, on_stderr, record, frame_limit):
        self._record = record
        self._frame_limit = frame_limit
        self._output = asyncio.Queue()
        super().__init__(process, trace, on_stderr)

    # --- commands ------------------------------------------------------------------
    async def probe(self, timeout=15.0) -> str:
        """"granted" or "denied"."""
        reply = await self._ask("probe", {}, timeout)
        return reply.get("permission")

    async def start(self, bundle_id: str, window_title_hint: Optional[str] = None,
                    timeout=45.0) -> None:
        """Starts capturing the application `bundle_id`; frames and events follow in
        `output()`."""
        await self._ask("start", {"bundleId": bundle_id, "windowTitleHint": window_title_hint},
                        timeout)

    async def stop(self, timeout=20.0) -> None:
        """Ends the capture: the reply comes after the last frame; orv-listen then exits."""
        await self._ask("stop", {}, timeout)

    async def _ask(self, cmd, fields, timeout):
        reply = await self.request(cmd, fields, timeout)
        if reply.get("ok") is not True:
            raise ListenError(cmd, str(reply.get("error", "")), reply.get("detail"))
        return reply

    # --- output --------------------------------------------------------------------
    async def output(self):
        """Frames and events in the order orv-listen wrote them, until its output ends.
        Raises ProtocolError where the stream cannot be followed. They are read as they
        arrive and kept until taken here, so a host that stops taking them holds them in
        memory (8000 bytes per 250 ms)."""
        while True:
            item = await self._output.get()
            if item is _END:
                self._output.put_nowait(_END)  # for a later iteration
                return
            if isinstance(item, ProtocolError):
                self._output.put_nowait(item)
                raise fresh(item)
            yield item

    def __aiter__(self):
        return self.output()

    async def _read_stdout(self):
        stdout = self._process.stdout
        while True:
            first = await stdout.read(1)
            if not first:
                return
            self._keep(first)
            if first == b"{":
                line = await self._rest_of_line("a line")
                message = parse_object(b"{" + line, PROGRAM)
                if "evt" in message:
                    if self._trace:
                        self._trace("<-", message)
                    self._output.put_nowait(event_from(message))
                else:
                    self._deliver_reply(message)
            elif first == b"A":
                header = await self._rest_of_line("a frame header")
                size = header[3:]
                if header[:3] != b"UD " or not size.isdigit() or len(size) > 12:
                    raise ProtocolError("not a frame header: %r" % (b"A" + header[:40]))
                size = int(size)
                if size > self._frame_limit:
                    raise ProtocolError("a frame of %d bytes (the limit is %d)"
                                        % (size, self._frame_limit))
                try:
                    pcm = await stdout.readexactly(size)
                except asyncio.IncompleteReadError as e:
                    self._keep(e.partial)
                    raise ProtocolError("orv-listen's output ends inside a frame (%d of %d "
                                        "bytes)" % (len(e.partial), size))
                self._keep(pcm)
                self._output.put_nowait(Frame(pcm))
            else:
                raise ProtocolError("a record of orv-listen starts with byte %r" % first)

    async def _rest_of_line(self, what):
        line = await self._read_line()
        if line is None:
            raise ProtocolError("orv-listen's output ends inside %s" % what)
        self._keep(line + b"\n")
        return line

    def _keep(self, data):
        if self._record is not None:
            self._record.write(data)

    def _on_protocol_error(self, error):
        self._output.put_nowait(fresh(error))

    def _on_end(self):
        if self._record is not None:
            self._record.flush()
        self._output.put_nowait(_END)
