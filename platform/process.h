#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// The process walk: the processes of this PID namespace, read from /proc.

constexpr int kProcessOk = 0;
constexpr int kProcessNotFound = -1;
constexpr int kProcessFailed = -2;  // /proc could not be read, or the signal was refused

// The program file name of a process: the base name of /proc/PID/exe, else of its argv[0].
// Empty when neither can be read (a kernel thread, a process that has gone).
std::string processProgramName(pid_t pid);

// The ids of every process whose program file name equals `name` without regard to ASCII letter
// case, in ascending order.
int findProcessesByName(const std::string& name, std::vector<pid_t>* out);
// The same, of the processes of one user only: those whose real user id is `owner`.
int findProcessesByName(const std::string& name, uid_t owner, std::vector<pid_t>* out);

// The real user id of a process (the first id of its "Uid:" status line), whom it runs for.
// False when it cannot be read (a process that has gone).
bool processRealUid(pid_t pid, uid_t* out);

// Ends a process at once (SIGKILL): it gets no chance to refuse.
int killProcess(pid_t pid);

}  // namespace platform
