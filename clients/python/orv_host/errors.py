"""What can go wrong when talking to the programs, as exception types.

A program's own refusal (`ListenError`, `ActuateError`) carries exactly what the program
said; the others are about the child process or its stream, never about a command."""


class OrvError(Exception):
    """Every error this package raises."""


class ListenError(OrvError):
    """orv-listen answered `ok: false`: `code` is its upper-case code (e.g.
    "APP_NOT_RUNNING"), `detail` its detail text or None when it sent none."""

    def __init__(self, command, code, detail=None):
        self.command = command
        self.code = code
        self.detail = detail
        text = "orv-listen %r failed: %s" % (command, code)
        if detail:
            text += " (%s)" % detail
        super().__init__(text)


class ActuateError(OrvError):
    """orv-actuate answered `ok: false`: `text` is its readable error text."""

    def __init__(self, command, text):
        self.command = command
        self.text = text
        super().__init__("orv-actuate %r failed: %s" % (command, text))


class ProtocolError(OrvError):
    """The child's output cannot be read as the protocol's records (a torn frame, a line
    that is not a JSON object, a reply without the fields it must have). Nothing more is
    read from that child; every pending and later request fails with this error."""


class ChildExited(OrvError):
    """The child ended (or closed its output) before answering. `stderr` holds its last
    diagnostic lines."""

    def __init__(self, message, stderr=()):
        self.stderr = list(stderr)
        if self.stderr:
            message += " (standard error: %s)" % " | ".join(self.stderr[-5:])
        super().__init__(message)


class RequestTimeout(OrvError, TimeoutError):
    """No reply within the request's time-out. The request stays sent: a late reply is
    dropped."""
