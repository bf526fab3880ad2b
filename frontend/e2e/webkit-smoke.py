#!/usr/bin/python3
# One smoke run of the console face in WebKitGTK (the engine of the
# program's own window), under Xvfb: loads the page of a running stand-in
# (argv[1]), waits for the console face and the start-up picker, reads the
# scale, skips the pickers with Escape, waits for the hero and steps the
# carousel once. Prints one "ok ..." or "FAIL ..." line per check and
# exits non-zero on any failure. Started by webkit-smoke.mjs.

import json
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

url = sys.argv[1]
failures = []

window = Gtk.Window()
window.set_default_size(1280, 720)
view = WebKit2.WebView()
window.add(view)
window.show_all()


def js(code, done):
    def finished(v, result):
        try:
            value = v.evaluate_javascript_finish(result)
            done(json.loads(value.to_json(0)) if value and not value.is_undefined() else None)
        except GLib.Error as err:
            done({'error': err.message})

    view.evaluate_javascript(code, -1, None, None, None, finished)


# Waits (polling every 100 ms, at most `rounds` times) until `code` gives a
# true value, then calls `then` with it; a wait that runs out is a failure.
def wait_for(name, code, then, rounds=200):
    state = {'left': rounds}

    def poll():
        def got(value):
            if value and not (isinstance(value, dict) and 'error' in value):
                print(f'ok   {name}', flush=True)
                then(value)
            elif state['left'] <= 0:
                failures.append(name)
                print(f'FAIL {name}: {value!r}', flush=True)
                Gtk.main_quit()
            else:
                state['left'] -= 1
                GLib.timeout_add(100, poll)

        js(code, got)
        return False

    poll()


def escape():
    return "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); true"


def after_hero(_):
    js("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowRight', bubbles: true})); true",
       lambda _: wait_for('a carousel step moves the row by one transform',
                          "document.querySelector('[data-testid=\"carousel-row\"]').style.transform.startsWith('translate3d(-6.5rem')",
                          lambda _: Gtk.main_quit()))


def skip_monitor(_):
    js(escape(), lambda _: wait_for('the hero after the monitor pick, with no other picker',
                                    "!document.querySelector('[data-testid=\"monitor-picker\"], [data-testid=\"audio-picker\"]')"
                                    " && !!document.querySelector('[data-testid=\"hero-title\"]')?.textContent",
                                    after_hero))


def scale(_):
    wait_for('the root font size follows the window',
             "Math.abs(parseFloat(document.documentElement.style.fontSize) - 16 * Math.min(innerWidth / 1920, innerHeight / 1080)) < 0.01",
             skip_monitor)


view.load_uri(url)
wait_for('the console face with the monitor picker', "!!document.querySelector('[data-testid=\"monitor-picker\"]')", scale)
GLib.timeout_add_seconds(60, lambda: (failures.append('whole run'), Gtk.main_quit()))
Gtk.main()
sys.exit(1 if failures else 0)
