#!/usr/bin/python3
# What GTK 3's accessible objects cost inside the application, without any D-Bus in
# between: a box of 200, 800 and 3200 buttons in a scrolled window, and the ATK calls the
# accessibility bridge makes for the AT-SPI requests a snapshot sends. Prints the median
# time of one call in microseconds. Needs a display (DISPLAY of an Xvfb of its own):
#
#   Xvfb :57 -nolisten tcp &
#   DISPLAY=:57 NO_AT_BRIDGE=1 /usr/bin/python3 bench/accessibility/gtk3_child_lookup.py
import statistics
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Atk", "1.0")
from gi.repository import Gtk  # noqa: E402

CALLS = 80  # as many as a snapshot's list holds


def per_call_us(call, calls=CALLS, repeats=5):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        for i in range(calls):
            call(i)
        times.append((time.perf_counter() - start) / calls * 1e6)
    return statistics.median(times)


def main():
    print("%6s  %-40s %10s" % ("box", "ATK call (the AT-SPI request it answers)", "us/call"))
    for count in (200, 800, 3200):
        window = Gtk.Window()
        scrolled = Gtk.ScrolledWindow()
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        buttons = [Gtk.Button(label="Button %d" % i) for i in range(count)]
        for b in buttons:
            box.add(b)
        scrolled.add(box)
        window.add(scrolled)
        window.show_all()
        for _ in range(10000):  # the window's first layout, without waiting for more
            if not Gtk.events_pending():
                break
            Gtk.main_iteration_do(False)
        parent = box.get_accessible()
        children = [b.get_accessible() for b in buttons[:CALLS]]
        for i in range(CALLS):  # the accessibles exist before anything is timed
            parent.ref_accessible_child(i)
        rows = [
            ("box ref_accessible_child (GetChildAtIndex)", lambda i: parent.ref_accessible_child(i)),
            ("box get_n_accessible_children (ChildCount)", lambda i: parent.get_n_accessible_children()),
            ("button get_index_in_parent (GetIndexInParent)", lambda i: children[i].get_index_in_parent()),
            ("button ref_state_set (GetState)", lambda i: children[i].ref_state_set()),
            ("button get_name (Name)", lambda i: children[i].get_name()),
            ("button get_role (GetRole)", lambda i: children[i].get_role()),
            ("nothing (the loop itself)", lambda i: None),
        ]
        for what, call in rows:
            print("%6d  %-40s %10.1f" % (count, what, per_call_us(call)), flush=True)
        window.destroy()


if __name__ == "__main__":
    main()
