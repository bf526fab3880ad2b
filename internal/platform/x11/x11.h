// Package x11: X11 connections that neither hang nor end the process.
//
// Xlib waits without limit for the server's answer to a new connection (a
// server that accepts and never writes holds XOpenDisplay for ever), and its
// default I/O error handling ends the process when a server goes away. Every
// X connection of the program is opened here instead: the open has a
// deadline, a server that is lost marks its connection so the owner closes it
// and connects again on its next call.
//
//   auto d = x11::Open(":0");
//   if (!d) return Fail(d.error());
//   XSync(*d, False);
//   if (x11::Lost(*d)) { x11::Close(*d); return Fail(Error("no X11 display")); }
#pragma once

#include <chrono>
#include <string>

#include "internal/util/clock.h"
#include "internal/util/error.h"

struct _XDisplay;

namespace velmorant::platform::x11 {

inline constexpr std::chrono::seconds kConnectDeadline{5};

// Opens display `name` (":1"). Waits at most `deadline` on `clock` for the
// server's answer: "X11 display <name> did not answer in <n> s" past it,
// "cannot open X11 display <name>" when the server refuses or is not there.
// One attempt per name runs at a time: a caller that comes while an attempt
// still waits joins it, so a stuck server holds one thread, not one per call;
// a connection that an abandoned attempt makes later goes to the next caller.
// The connection is for one thread at a time. Any thread.
Result<_XDisplay*> Open(const std::string& name, const Clock& clock = SystemClock(),
                        Clock::Duration deadline = kConnectDeadline);

// Whether the server of `d` went away (an I/O error on the connection); every
// later request on it fails at once and it must be closed.
bool Lost(_XDisplay* d);

// Closes a connection that Open gave (lost or not).
void Close(_XDisplay* d);

}  // namespace velmorant::platform::x11
