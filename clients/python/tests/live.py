"""What the tests against the real programs share: the programs' paths (from the
environment CTest sets), a fixture process started under a name of its own, bounded
reads of its output lines."""

import asyncio
import os
import shutil
import tempfile

# Every wait is bounded; a fault fails the test, it never hangs it.
BOUND = 30.0


def from_environment(variable, executable=True):
    """The file `variable` names: a program to run, or (executable False) a script."""
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK if executable else os.R_OK):
        raise AssertionError("%s must name the file to run (it is %r)" % (variable, path))
    return path


class Fixture:
    """A fixture application started from a copy of `executable` called `name`: the
    programs know an application by its executable's file name."""

    def __init__(self, process, folder):
        self.process = process
        self.folder = folder

    @classmethod
    async def start(cls, executable, name, args):
        folder = tempfile.mkdtemp(prefix="orvpyc-")
        copy = os.path.join(folder, name)
        shutil.copy2(os.path.realpath(executable), copy)
        process = await asyncio.create_subprocess_exec(
            copy, *args, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE)
        return cls(process, folder)

    async def line_starting(self, prefix, timeout=BOUND):
        """The first output line that starts with `prefix`; lines before it are passed."""
        async def scan():
            while True:
                raw = await self.process.stdout.readline()
                if not raw:
                    raise AssertionError("the fixture ended before a line %r" % prefix)
                line = raw.decode("utf-8", errors="replace").rstrip("\n")
                if line.startswith(prefix):
                    return line
        return await asyncio.wait_for(scan(), timeout)

    async def stop(self):
        if self.process.returncode is None:
            self.process.kill()  # by pid: asyncio keeps the child's own
        await asyncio.wait_for(self.process.wait(), BOUND)
        shutil.rmtree(self.folder, ignore_errors=True)
