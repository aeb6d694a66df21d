#pragma once

#include <QString>

// Start-up: creates the main window if it does not exist yet and shows it.
void Main();

// The folder browser for folder databases, owned by the main window:
// the chosen folder's path, or "" when the user cancelled.
QString BrowseForDbFolder();

// Whether a window can be shown at all: a display (X11 or Wayland) or a Qt
// platform named in the environment or on the command line. When there is
// none, says so in one sentence on stderr and answers false.
bool DisplayAvailable(int argc, char **argv);

// Turns Qt's own failure to reach the display, while the application object
// is being made, into that same sentence and exit status 1 (instead of Qt's
// dump of platform plugins). Lives from before the QApplication until after it.
class DisplayGuard {
public:
    DisplayGuard();
    ~DisplayGuard();
    DisplayGuard(const DisplayGuard &) = delete;
    DisplayGuard &operator=(const DisplayGuard &) = delete;
};

// The sentence printed when there is no display.
extern const char *const NoDisplayMessage;
