// SPDX-License-Identifier: Apache-2.0
#pragma once

// SIGTERM, SIGINT (Ctrl-C in the terminal that started the tool) and SIGHUP (that terminal
// closed) end the program the way closing the window does: a message box waiting for the
// operator with an OK (the refused port, an error report) is answered as OK would answer it,
// and any other dialog (a file dialog, a test's name, whether to replace a file) is turned
// down, so that nothing is written that the operator did not confirm; the window closes, the
// event loop ends, and the window's destruction saves the settings and closes the port. A record
// still being written then gets 2 s (start_up.h). The signals are taken on a thread of
// their own, whose handler does no more than write one byte to a socket (and, at a second
// signal, arm the end); the rest runs on the GUI thread.
//
// A second signal during that shutdown does not cut it short. A hang-up asks nothing new (a
// closed terminal sends two: the shell's and the kernel's); a second SIGTERM or SIGINT gives
// the shutdown a few seconds more, after which that signal's own action ends the process, so a
// save to a stalled network folder cannot hold it forever; a third one of that kind ends it at
// once. A signal that was ignored when the program started (nohup, a service manager) stays
// ignored.

// Call first thing in main(), so that a signal is never lost between start and the event loop.
void InstallQuitOnSignals();

// Call once the application object exists: from then on the GUI thread acts on the signals,
// including one that came earlier.
void WatchQuitSignals();

// True once a signal has asked the program to end (the event loop may not have started yet).
bool QuitRequested();
