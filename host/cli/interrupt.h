// Interrupts (SIGINT, SIGTERM, SIGHUP) end the program as they would have,
// but never leave one of its temporary files behind: one thread waits for
// them, removes every temporary file still open, lets the command say what
// it finished, and then ends the process by the same signal, so that the
// shell sees the status it expects (130 for Ctrl-C).
#pragma once
#include <functional>
#include <string>

namespace naplps {

// Blocks the three signals in the calling thread, and so in every thread it
// starts afterwards, and starts the thread that waits for them. A signal
// the program was started ignoring (nohup's SIGHUP) stays ignored. Call it
// once, early in main, before any other thread exists.
void catchInterrupts();

// What to do when an interrupt arrives, after the temporary files are gone
// and before the process ends: a batch prints its summary. It runs on the
// waiting thread while the other threads go on, so it takes its own locks
// (and must not make or rename temporary files). An empty function clears
// it; clearing waits for a hook that is running, so that what it uses is
// never gone under it.
void onInterrupt(std::function<void(int signal)> hook);

// A temporary file beside `target`, named .NAME.XXXXXX, opened for writing
// and remembered until it is renamed or removed: -1 (with errno set) when
// it cannot be made. Once an interrupt has been sent, this and the calls
// below hold the calling thread until the process ends by the signal: no
// file is made or completed after it.
int createTemporary(const std::string& target, std::string& temporary);

// Renames the temporary file over `target`: 0, or the errno of the failure.
// Either way it is forgotten.
int commitTemporary(const std::string& temporary, const std::string& target);

// Removes the temporary file and forgets it.
void discardTemporary(const std::string& temporary);

// Holds the thread once an interrupt has been sent (long writes ask at each
// piece); otherwise false.
bool interruptArrived();

}  // namespace naplps
