"""orv-actuate as a child process: every command as a method with typed fields, every
reply as a small record. The first output line is {"ready":true}; `Actuate.spawn` waits
for it."""

import asyncio
import dataclasses
from typing import List, Optional

from ._child import DEFAULT_LINE_LIMIT, Child, find_program, fresh, parse_object
from .errors import ActuateError, ChildExited, ProtocolError, RequestTimeout

PROGRAM = "orv-actuate"


@dataclasses.dataclass(frozen=True)
class Point:
    x: float
    y: float


@dataclasses.dataclass(frozen=True)
class Pointer:
    """Where a pointer command aimed (`requested`) and where the pointer is after it
    (`observed`; (-1, -1) when it cannot be read)."""
    requested: Optional[Point]
    observed: Point


@dataclasses.dataclass(frozen=True)
class Rect:
    x: float
    y: float
    w: float
    h: float


@dataclasses.dataclass(frozen=True)
class Display:
    id: int
    x: float
    y: float
    w: float
    h: float
    main: bool
    pw: float
    ph: float


@dataclasses.dataclass(frozen=True)
class Topology:
    count: int
    main: Optional[Rect]
    displays: List[Display]


@dataclasses.dataclass(frozen=True)
class Element:
    ref: int
    role: str
    name: str
    enabled: bool


def _point(value):
    return Point(float(value["x"]), float(value["y"]))


def _typed(command, reply, build):
    try:
        return build(reply)
    except (KeyError, TypeError, ValueError) as e:
        raise ProtocolError("orv-actuate's reply to %r lacks %s: %r" % (command, e, reply))


class Actuate(Child):
    NAME = PROGRAM

    @classmethod
    async def spawn(cls, program=None, *, env=None, trace=None, on_stderr=None,
                    ready_timeout=20.0, line_limit=DEFAULT_LINE_LIMIT):
        """Starts orv-actuate (`program`, else orv-actuate on PATH) with `env` (default:
        this process's environment) and waits up to `ready_timeout` for its ready line.
        trace and on_stderr as for `Listen.spawn`."""
        process = await cls._spawn(find_program(program, PROGRAM), env, line_limit)
        actuate = cls(process, trace, on_stderr)
        try:
            await actuate._wait_ready(ready_timeout)
        except BaseException:
            await actuate.close(timeout=2.0)
            raise
        return actuate

    def __init__(self, process, trace, on_stderr):
        self._ready = asyncio.get_running_loop().create_future()
        super().__init__(process, trace, on_stderr)

    async def _wait_ready(self, timeout):
        try:
            await asyncio.wait_for(asyncio.shield(self._ready), timeout)
        except asyncio.TimeoutError:
            raise RequestTimeout("orv-actuate wrote no ready line within %g s" % timeout)

    async def _read_stdout(self):
        while True:
            line = await self._read_line()
            if line is None:
                return
            message = parse_object(line, PROGRAM)
            if not self._ready.done():
                if self._trace:
                    self._trace("<-", message)
                if message != {"ready": True}:
                    raise ProtocolError("orv-actuate's first line is not the ready line: %r"
                                        % message)
                self._ready.set_result(True)
                continue
            self._deliver_reply(message)

    def _fail(self, error):
        super()._fail(error)
        if not self._ready.done():
            self._ready.set_exception(fresh(self._failure))
            self._ready.exception()  # retrieved here: spawn reports it

    # --- commands ------------------------------------------------------------------
    async def _ask(self, cmd, fields=None, timeout=20.0):
        reply = await self.request(cmd, fields, timeout)
        if reply.get("ok") is not True:
            raise ActuateError(cmd, str(reply.get("error", "")))
        return reply

    async def ping(self, timeout=20.0) -> None:
        await self._ask("ping", timeout=timeout)

    async def cursor(self, timeout=20.0) -> Point:
        reply = await self._ask("cursor", timeout=timeout)
        return _typed("cursor", reply, lambda r: _point(r["observed"]))

    async def topology(self, timeout=20.0) -> Topology:
        reply = await self._ask("topology", timeout=timeout)

        def build(r):
            main = r.get("main")
            return Topology(
                int(r["count"]),
                Rect(*(float(main[k]) for k in "xywh")) if main else None,
                [Display(int(d["id"]), float(d["x"]), float(d["y"]), float(d["w"]),
                         float(d["h"]), bool(d["main"]), float(d["pw"]), float(d["ph"]))
                 for d in r["displays"]])
        return _typed("topology", reply, build)

    async def _pointer(self, cmd, fields, timeout):
        reply = await self._ask(cmd, fields, timeout)
        return _typed(cmd, reply, lambda r: Pointer(
            _point(r["requested"]) if "requested" in r else None, _point(r["observed"])))

    async def move(self, x: float, y: float, timeout=20.0) -> Pointer:
        return await self._pointer("move", {"x": x, "y": y}, timeout)

    async def click(self, x: float, y: float, button: str = "left", count: int = 1,
                    timeout=20.0) -> Pointer:
        """`button`: "left", "right" or "middle"."""
        return await self._pointer("click", {"x": x, "y": y, "button": button,
                                             "count": count}, timeout)

    async def drag(self, x1: float, y1: float, x2: float, y2: float, timeout=20.0) -> Pointer:
        return await self._pointer("drag", {"x1": x1, "y1": y1, "x2": x2, "y2": y2}, timeout)

    async def scroll(self, x: float, y: float, dx: int = 0, dy: int = 0,
                     timeout=20.0) -> None:
        await self._ask("scroll", {"x": x, "y": y, "dx": dx, "dy": dy}, timeout)

    async def type(self, text: str, timeout=60.0) -> None:
        await self._ask("type", {"text": text}, timeout)

    async def key(self, keycode: int, flags: int = 0, timeout=20.0) -> None:
        """`keycode`: a macOS virtual key code; `flags`: a macOS modifier mask."""
        await self._ask("key", {"keycode": keycode, "flags": flags}, timeout)

    async def ax_snapshot(self, bundle_id: str, timeout=20.0) -> List[Element]:
        reply = await self._ask("axSnapshot", {"bundleId": bundle_id}, timeout)
        return _typed("axSnapshot", reply, lambda r: [
            Element(int(e["ref"]), str(e["role"]), str(e["name"]), bool(e["enabled"]))
            for e in r["elements"]])

    async def ax_perform(self, bundle_id: str, ref: int, action: str = "press",
                         expect: Optional[str] = None, text: Optional[str] = None,
                         timeout=20.0) -> str:
        """`action`: "press", "focus" or "setValue"; `expect`: the name the element must
        still have; `text`: the value for "setValue". Returns the "performed" text."""
        reply = await self._ask("axPerform", {"bundleId": bundle_id, "ref": ref,
                                              "action": action, "expect": expect,
                                              "text": text}, timeout)
        return _typed("axPerform", reply, lambda r: str(r["performed"]))

    async def quit(self, timeout=20.0) -> None:
        """Ends orv-actuate: it exits after this reply."""
        await self._ask("quit", timeout=timeout)
