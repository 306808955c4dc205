#pragma once
// Process set-up that every mode of the program needs before anything else.

// Reopens any of the descriptors 0 to 2 that is closed on /dev/null (so no
// socket is ever 0) and ignores SIGPIPE.
// Raises the limit of open descriptors as far as the system allows: every
// connection of the web server holds one.
void preparePlatform();

// How many descriptors the process may hold open.
int descriptorLimit();
