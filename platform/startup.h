#pragma once
// Process set-up that every mode of the program needs before anything else.

// Reopens any of the descriptors 0 to 2 that is closed on /dev/null (so no
// socket is ever 0) and ignores SIGPIPE.
void preparePlatform();
