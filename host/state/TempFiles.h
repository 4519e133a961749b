#ifndef LOGREPORT_HOST_STATE_TEMPFILES_H
#define LOGREPORT_HOST_STATE_TEMPFILES_H

#include <sys/types.h>

#include <string>

// The temporary files of this process that a signal must not leave behind.  A file is
// registered while it exists under its temporary name; when SIGINT, SIGTERM or SIGHUP ends the
// process, the handler installed by InstallSignalCleanup unlinks every registered file and then
// dies of the same signal.  Register and Unregister may be called from any thread; the
// table is fixed in size, so a path that does not fit is simply not cleaned up by a signal.
namespace tempfiles {

// Installs the handlers; called once by the program (a library never installs them itself).
void InstallSignalCleanup();

// Returns a slot number for Unregister, or -1 when the table is full or the path too long.
int Register(const std::string& Path);
void Unregister(int Slot);

// True when Name is ".BASE.tmp-PID-XXXXXX" as MakeName gives it for Base (six letters or
// digits after the pid), and *Pid is its pid.
bool IsOurName(const std::string& Name, const std::string& Base, long* Pid);
// Creates a new temporary file "Dir/.Base.tmp-PID-XXXXXX" (open for writing, close-on-exec,
// with Mode), registered before it exists, so that a signal at any moment leaves nothing.
// Returns the descriptor, with the path in *Path and the registration in *Slot; -1 with
// errno set on failure, nothing registered.
int Create(const std::string& Dir, const std::string& Base, mode_t Mode, std::string* Path, int* Slot);
// Removes from Dir the regular files of our exact name shape for Base whose process is gone:
// what a killed run left behind.  A file of a process that still runs is left alone.
void RemoveLeftovers(const std::string& Dir, const std::string& Base);

}  // namespace tempfiles

#endif  // LOGREPORT_HOST_STATE_TEMPFILES_H
