"""One program as a child process: start, send a command, match its reply by `id`,
collect standard error, end it. The program's own output format is read by the
subclasses (`Listen`, `Actuate`); this holds what both share."""

import asyncio
import collections
import copy
import json
import os
import shutil

from .errors import ChildExited, OrvError, ProtocolError, RequestTimeout

# Replies can echo a long command name, so lines may be long; longer ones are refused.
DEFAULT_LINE_LIMIT = 64 * 1024 * 1024
STDERR_LINES_KEPT = 200


def compact(message):
    return json.dumps(message, separators=(",", ":"), ensure_ascii=False)


def find_program(program, name):
    """The argv to run: `program` (a path, or a list of arguments whose first is the
    program) when given, else `name` on PATH."""
    if program is None:
        found = shutil.which(name)
        if found is None:
            raise OrvError("%s is not on PATH; pass its path" % name)
        return [found]
    if isinstance(program, (str, bytes, os.PathLike)):
        return [os.fspath(program)]
    return [os.fspath(part) for part in program]


def fresh(error):
    """A copy of `error` without a traceback. One failure is raised to many callers, and
    a caught exception's traceback frames may be cleared (unittest does), which would
    also close the reader coroutine still suspended in one of them."""
    return copy.copy(error).with_traceback(None)


def parse_object(line, who):
    try:
        message = json.loads(line)
    except ValueError as e:
        raise ProtocolError("%s wrote a line that is not JSON (%s): %r" % (who, e, line[:200]))
    if not isinstance(message, dict):
        raise ProtocolError("%s wrote JSON that is not an object: %r" % (who, line[:200]))
    return message


class Child:
    """Subclasses provide NAME and `_read_stdout()`, a coroutine that reads records
    until the end of output, handing each reply to `_deliver_reply`."""

    NAME = "program"

    def __init__(self, process, trace, on_stderr):
        self._process = process
        self._trace = trace
        self._on_stderr = on_stderr
        self._pending = {}  # id -> Future of the reply
        self._next_id = 0
        self._failure = None  # the error every later request gets
        self.stderr_lines = collections.deque(maxlen=STDERR_LINES_KEPT)
        self._stderr_task = asyncio.ensure_future(self._read_stderr())
        self._stdout_task = asyncio.ensure_future(self._run_reader())

    @classmethod
    async def _spawn(cls, argv, env, line_limit):
        try:
            return await asyncio.create_subprocess_exec(
                *argv, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE,
                stderr=asyncio.subprocess.PIPE, env=env, limit=line_limit)
        except OSError as e:
            raise OrvError("cannot start %s (%s): %s" % (cls.NAME, argv[0], e))

    @property
    def pid(self):
        return self._process.pid

    @property
    def returncode(self):
        return self._process.returncode

    # --- requests ------------------------------------------------------------------
    async def request(self, cmd, fields=None, timeout=20.0):
        """Sends {"cmd": cmd, "id": N, **fields} and returns the reply with id N (ok or
        not: the caller judges `ok`)."""
        if self._failure is not None:
            raise fresh(self._failure)
        self._next_id += 1
        ident = self._next_id
        command = {"cmd": cmd, "id": ident}
        command.update({k: v for k, v in (fields or {}).items() if v is not None})
        future = asyncio.get_running_loop().create_future()
        self._pending[ident] = future
        try:
            if self._process.stdin.is_closing():
                raise ChildExited("%s %r: its input is closed" % (self.NAME, cmd),
                                  self.stderr_lines)
            if self._trace:
                self._trace("->", command)
            try:
                self._process.stdin.write((compact(command) + "\n").encode("utf-8"))
                await asyncio.wait_for(self._process.stdin.drain(), timeout)
            except (OSError, RuntimeError) as e:  # a closed pipe or transport
                raise ChildExited("%s %r: cannot write its input: %s" % (self.NAME, cmd, e),
                                  self.stderr_lines)
            except asyncio.TimeoutError:
                raise RequestTimeout("%s %r: its input was not taken within %g s"
                                     % (self.NAME, cmd, timeout))
            try:
                return await asyncio.wait_for(asyncio.shield(future), timeout)
            except asyncio.TimeoutError:
                raise RequestTimeout("%s %r: no reply within %g s" % (self.NAME, cmd, timeout))
        finally:
            self._pending.pop(ident, None)

    def _deliver_reply(self, message):
        if self._trace:
            self._trace("<-", message)
        future = self._pending.get(message.get("id"))
        if future is not None and not future.done():
            future.set_result(message)
        # A reply nobody waits for answers a request that timed out: dropped.

    def _fail(self, error):
        if self._failure is None:
            self._failure = fresh(error)
        for future in self._pending.values():
            if not future.done():
                future.set_exception(fresh(self._failure))

    async def _run_reader(self):
        try:
            await self._read_stdout()
        except ProtocolError as e:
            self._fail(e)
            self._on_protocol_error(e)
            # Keep reading, so that a child writing on is not held by a full pipe.
            while True:
                chunk = await self._process.stdout.read(65536)
                if not chunk:
                    break
                self._keep(chunk)
        except asyncio.LimitOverrunError:
            self._fail(ProtocolError("%s wrote a line longer than the limit" % self.NAME))
        self._fail(ChildExited("%s closed its output" % self.NAME, self.stderr_lines))
        self._on_end()

    def _keep(self, data):
        pass

    def _on_protocol_error(self, error):
        pass

    def _on_end(self):
        pass

    async def _read_line(self):
        """One line without its newline; None at the end of output; a ProtocolError when
        the output ends inside a line or the line exceeds the limit."""
        try:
            line = await self._process.stdout.readuntil(b"\n")
        except asyncio.IncompleteReadError as e:
            if e.partial:
                self._keep(e.partial)
                raise ProtocolError("%s's output ends inside a line: %r"
                                    % (self.NAME, e.partial[:200]))
            return None
        except asyncio.LimitOverrunError:
            raise ProtocolError("%s wrote a line longer than the line limit" % self.NAME)
        return line[:-1]

    async def _read_stderr(self):
        while True:
            try:
                raw = await self._process.stderr.readline()
            except (asyncio.LimitOverrunError, ValueError):
                continue  # an overlong diagnostic: the rest of it is read as lines
            if not raw:
                return
            text = raw.decode("utf-8", errors="replace").rstrip("\n")
            self.stderr_lines.append(text)
            if self._on_stderr:
                self._on_stderr(text)

    # --- the end -------------------------------------------------------------------
    async def close(self, timeout=10.0):
        """Closes the child's input (both programs end at the end of input), waits up to
        `timeout` for it to exit, then sends SIGTERM, then SIGKILL, each waited for as
        long; returns its exit status. Safe to call again."""
        if self._process.stdin and not self._process.stdin.is_closing():
            self._process.stdin.close()
        status = await self._wait_exit(timeout)
        for end in (self._process.terminate, self._process.kill):  # by the child's pid
            if status is not None:
                break
            try:
                end()
            except ProcessLookupError:
                pass
            status = await self._wait_exit(timeout)
        for task in (self._stdout_task, self._stderr_task):
            try:
                await asyncio.wait_for(task, timeout)
            except (asyncio.TimeoutError, asyncio.CancelledError):
                task.cancel()
        return status

    async def wait_exit(self, timeout=10.0):
        """The exit status, or None when the child is still running after `timeout`."""
        return await self._wait_exit(timeout)

    async def _wait_exit(self, timeout):
        try:
            return await asyncio.wait_for(self._process.wait(), timeout)
        except asyncio.TimeoutError:
            return None

    async def __aenter__(self):
        return self

    async def __aexit__(self, *exc):
        await self.close()
