// What umockdev's testbed needs of this system, checked before it is made:
// where it cannot make its testbed, umockdev ends the process in its own
// fatal error (SIGTRAP), and leaves a half-made testbed folder behind.
#pragma once

#include <string>

namespace demo {

// The folder umockdev makes its testbed in: $TMPDIR, or /tmp without it, as
// GLib's g_get_tmp_dir() says.
std::string temporaryFolder();

// Empty when a testbed of `devices` devices, `bytes` bytes of descriptors
// among them, can be made in FOLDER; otherwise one sentence that says what to
// change. Nothing stays behind in FOLDER.
std::string testbedCannotBeMade(const std::string &folder, size_t devices, size_t bytes);

} // namespace demo
