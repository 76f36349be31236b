// Runs the board with the console's window on this (the main) thread: Qt's
// event loop here, the application looper on a thread of its own.
#pragma once

#include "app/Options.h"

// Returns the board's exit status (as TarnApp::Run). Only with a display.
int RunWithWindow(Options options, int& argc, char** argv);
