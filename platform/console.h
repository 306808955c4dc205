#pragma once
// Console keys: one key at a time, without echo and without Enter on a
// terminal; plain bytes from a pipe or file. SIGINT and SIGTERM read as 'q'.

// Blocks SIGINT and SIGTERM so that they arrive as keys; call it before any
// thread is started, so that every thread inherits the blocked mask.
void prepareConsoleKeys();
// The next key. After the end of the input it waits for the signals only,
// so a console run without standard input keeps running until it is told to stop.
int readConsoleKey();
