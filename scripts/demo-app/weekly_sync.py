"""Weekly sync: the demo's meeting application.

A GTK 3 window titled "Weekly sync" with four buttons, a notes entry and a status line.
"Start meeting" makes it speak a few sentences, with pauses between them, through the
audio server: the sentences are rendered with espeak-ng when the application starts and
played by one pw-play child process, so that the audio belongs to this application's
process tree.

Run it from a copy of the Python interpreter named weekly-sync, so that it has an
application identity of its own:  weekly-sync weekly_sync.py WORK_FOLDER

It talks to whoever started it in JSON lines. On standard output:
  {"ready":true,"pid":N,"speech":{"wav":PATH,"sentences":[{"text":..,"startMs":..,"endMs":..}]}}
  {"pressed":NAME}              a button was activated (by the pointer or otherwise)
  {"notes":TEXT}                the notes entry changed (once typing pauses)
  {"speaking":true} / {"doneSpeaking":true,"status":N}   the player started / ended
  {"geometry":{NAME:{"x":..,"y":..,"w":..,"h":..}}}      answer to "geometry"
On standard input, one word a line: "geometry" (where the controls are now, in root
window coordinates), "quit". End of input quits too.
"""

import json
import os
import subprocess
import sys
import threading
import wave

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

SENTENCES = [
    "Good morning everyone and welcome to the weekly sync.",
    "The new release is ready for testing on Friday.",
    "Please add your questions to the meeting notes.",
    "Thank you all and see you next week.",
]
LEAD_IN_MS = 1000  # the capture links a new stream within a few hundred milliseconds
PAUSE_MS = 1500  # well above the speech gate's 400 ms hangover
TAIL_MS = 1200  # lets the gate close the last segment while the stream still plays
BUTTONS = ["Start meeting", "Mute", "Raise hand", "Leave"]


def say(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def render_speech(folder):
    """Renders every sentence with espeak-ng and joins them with pauses into one WAV."""
    frames, rate, layout = [], None, []
    for i, text in enumerate(SENTENCES):
        path = os.path.join(folder, "sentence-%d.wav" % (i + 1))
        subprocess.run(["espeak-ng", "-v", "en-us", "-s", "165", "-w", path, text],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       timeout=30)
        with wave.open(path, "rb") as w:
            if rate is None:
                rate = w.getframerate()
            if (w.getnchannels(), w.getsampwidth(), w.getframerate()) != (1, 2, rate):
                raise RuntimeError("espeak-ng wrote an unexpected format to " + path)
            frames.append(w.readframes(w.getnframes()))
    silence = lambda ms: b"\0\0" * (rate * ms // 1000)
    audio = bytearray(silence(LEAD_IN_MS))
    for i, (text, sentence) in enumerate(zip(SENTENCES, frames)):
        if i > 0:
            audio += silence(PAUSE_MS)
        start = len(audio) // 2
        audio += sentence
        layout.append({"text": text, "startMs": start * 1000 // rate,
                       "endMs": (len(audio) // 2) * 1000 // rate})
    audio += silence(TAIL_MS)
    path = os.path.join(folder, "meeting.wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(audio))
    return path, layout


class WeeklySync:
    def __init__(self, speech_wav):
        self.speech_wav = speech_wav
        self.player = None
        self.window = Gtk.Window(title="Weekly sync")
        self.window.set_default_size(560, 260)
        self.window.move(80, 60)
        self.window.connect("destroy", lambda *_: Gtk.main_quit())

        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=12)
        box.set_border_width(16)
        box.pack_start(Gtk.Label(label="Weekly sync, Thursday 10:00, six people"), False, False, 0)
        row = Gtk.Box(spacing=8)
        self.widgets = {}
        for name in BUTTONS:
            button = Gtk.Button(label=name)
            button.connect("clicked", self.on_button, name)
            row.pack_start(button, True, True, 0)
            self.widgets[name] = button
        box.pack_start(row, False, False, 0)
        self.notes = Gtk.Entry()
        self.notes.set_placeholder_text("Notes")
        self.notes.get_accessible().set_name("Notes")
        self.notes.connect("changed", self.on_notes_changed)
        self.notes_report = None
        self.widgets["Notes"] = self.notes
        box.pack_start(self.notes, False, False, 0)
        self.status = Gtk.Label(label="Waiting for the meeting to start")
        box.pack_start(self.status, False, False, 0)
        self.window.add(box)

    def on_notes_changed(self, _entry):
        # One report once typing pauses, not one per character.
        if self.notes_report is not None:
            GLib.source_remove(self.notes_report)
        self.notes_report = GLib.timeout_add(150, self.report_notes)

    def report_notes(self):
        self.notes_report = None
        say({"notes": self.notes.get_text()})
        return False

    def on_button(self, _button, name):
        say({"pressed": name})
        if name == "Start meeting" and self.player is None:
            self.status.set_text("Speaking")
            self.player = subprocess.Popen(["pw-play", self.speech_wav],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            say({"speaking": True, "playerPid": self.player.pid})
            threading.Thread(target=self.wait_for_player, daemon=True).start()
        elif name == "Raise hand":
            self.status.set_text("Hand raised")
        elif name == "Mute":
            self.status.set_text("Muted")
        elif name == "Leave":
            self.window.destroy()

    def wait_for_player(self):
        _, err = self.player.communicate()
        status = self.player.returncode
        message = {"doneSpeaking": True, "status": status}
        if status != 0:
            message["stderr"] = err.decode(errors="replace")[-500:]
        GLib.idle_add(lambda: (self.status.set_text("Finished speaking"), say(message)) and False)

    def geometry(self):
        gdk_window = self.window.get_window()
        origin = gdk_window.get_origin() if gdk_window else (0, 0)
        ox, oy = origin[-2], origin[-1]
        result = {}
        for name, widget in self.widgets.items():
            coordinates = widget.translate_coordinates(self.window, 0, 0)
            if coordinates is None:
                continue
            x, y = coordinates
            allocation = widget.get_allocation()
            result[name] = {"x": ox + x, "y": oy + y, "w": allocation.width,
                            "h": allocation.height}
        return result

    def on_input(self, source, _condition):
        line = source.readline()
        if not line or line.strip() == "quit":
            self.stop_player()
            Gtk.main_quit()
            return False
        if line.strip() == "geometry":
            say({"geometry": self.geometry()})
        return True

    def stop_player(self):
        if self.player is not None and self.player.poll() is None:
            self.player.terminate()
            try:
                self.player.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.player.kill()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: weekly-sync weekly_sync.py WORK_FOLDER")
    wav, layout = render_speech(sys.argv[1])
    app = WeeklySync(wav)
    app.window.show_all()
    GLib.io_add_watch(sys.stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, app.on_input)

    def announce(*_):
        say({"ready": True, "pid": os.getpid(), "speech": {"wav": wav, "sentences": layout}})
        return False

    # Ready once the window is on screen and laid out.
    app.window.connect("map-event", lambda *_: GLib.idle_add(announce) and False)
    Gtk.main()
    app.stop_player()


if __name__ == "__main__":
    main()
