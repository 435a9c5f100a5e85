// Whether there is a display for the window, and the one line that says there
// is none: for the program, and for the demo's launcher before it sets up the
// devices for the program. Where the environment names no display and no Qt
// platform, and none is given on the command line (Qt takes "-platform NAME"
// and "--platform NAME"; the scripts also let "-platform=NAME" by), Qt would
// abort with a message about its platform plugins.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The program's arguments are argv[1] to argv[argc - 1].
inline bool displayToOpen(int argc, char *argv[])
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return true;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0
            || std::strncmp(argv[i], "-platform=", 10) == 0)
            return true;
    }
    return false;
}

// The line is frozen: scripts read it (docs/frozen-texts.md).
inline void sayNoDisplay(const char *command)
{
    std::fprintf(stderr,
                 "%s: no display to open the window on: run it in a desktop session, under xvfb-run "
                 "(xvfb-run -a %s), or with QT_QPA_PLATFORM=offscreen for a look without a screen.\n",
                 command, command);
}
