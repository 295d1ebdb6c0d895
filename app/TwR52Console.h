// Where the window's command-line answers (--help, --version, notes, errors) go.
#pragma once

// Makes standard output and standard error reach the console that started the
// program when they lead nowhere: a Windows program of the GUI subsystem starts
// without them, so "twr52update.exe --help" in a console would print nothing.
// Output already redirected (a pipe, a file) is kept. Elsewhere it does nothing.
void AttachParentConsole();
