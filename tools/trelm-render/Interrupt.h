// What a run leaves when SIGINT or SIGTERM ends it: nothing. The files and folders a run creates
// before they are complete (the hidden partial outputs, the plot's scratch folder) are noted
// here; the signal handler removes the noted ones, stops the child process if one runs, and
// ends the process by the same signal with its default action.
//
// The handler calls only async-signal-safe functions (kill, waitpid, unlink, rmdir, sigaction,
// raise) on paths copied into fixed storage beforehand.
#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>

namespace render::interrupt {

// Installs the handler for SIGINT and SIGTERM.
void install();

// Notes a path to remove should a signal end the run; folders are removed after the files.
// Answers the note's slot for `forget`, or -1 when the path cannot be noted (too long, or no
// slot free).
int remember(const std::string& path, bool folder = false);
// Drops a note once its path is removed or complete (renamed into place).
void forget(int slot);

// The child process to stop first, 0 for none.
void setChild(pid_t pid);

// Holds SIGINT and SIGTERM back while it lives (they arrive when it ends), so that a group of
// steps, such as creating a file and noting it, or putting every finished output in place,
// happens wholly or not at all.
class Hold {
public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    sigset_t before; // the mask to restore: holds nest
    bool held;
};

} // namespace render::interrupt
