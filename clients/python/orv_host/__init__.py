"""Run orv-listen and orv-actuate from an asyncio host.

    listen = await Listen.spawn("/usr/bin/orv-listen")
    await listen.start("weekly-sync")
    async for item in listen:          # Frame, SpeechStart, SpeechEnd, StreamStopped
        ...

Each program is a child process spoken to over its standard input and output; this
package frames its records and matches replies to requests by `id`. What a command
means, and every refusal, comes from the program itself."""

from .actuate import Actuate, Display, Element, Point, Pointer, Rect, Topology
from .errors import (ActuateError, ChildExited, ListenError, OrvError, ProtocolError,
                     RequestTimeout)
from .listen import Frame, Listen, OtherEvent, SpeechEnd, SpeechStart, StreamStopped

__all__ = [
    "Actuate", "ActuateError", "ChildExited", "Display", "Element", "Frame", "Listen",
    "ListenError", "OrvError", "OtherEvent", "Point", "Pointer", "ProtocolError", "Rect",
    "RequestTimeout", "SpeechEnd", "SpeechStart", "StreamStopped", "Topology",
]
