/*
 * Forks a child, wires its three standard streams to pipes and drives them from a single poll loop
 * until both outputs end or the time runs out. Serving all three streams in one loop keeps parent
 * and child from blocking on each other's full pipes. A fourth pipe reports whether the exec
 * worked. Once past the loop, the child is reaped and its status becomes the exit code.
 */
#include "support/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace testenv {
namespace {

// Resetting to -1 makes a second close harmless: ~Pipe runs after descriptors were already closed
// by hand, and their numbers may belong to something else by then.
void closeFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        closeFd(fd[0]);
        closeFd(fd[1]);
    }
};

}  // namespace

void (*g_ownWaitHook)(bool started) = nullptr;

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                         int timeoutMs) {
    ProcessResult result;
    if (argv.empty()) {
        return result;
    }
    const OwnWait wait;
    // A program that exits before reading all its input must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    Pipe in, out, err, exec;
    if (pipe2(in.fd, O_CLOEXEC) != 0 || pipe2(out.fd, O_CLOEXEC) != 0 ||
        pipe2(err.fd, O_CLOEXEC) != 0 || pipe2(exec.fd, O_CLOEXEC) != 0) {
        return result;
    }
    // Built before the fork, so the child allocates nothing; the pointers borrow argv's strings.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        return result;
    }
    if (pid == 0) {
        // The copies made by dup2 lose the close-on-exec flag, so only the standard streams
        // survive the exec.
        dup2(in.fd[0], STDIN_FILENO);
        dup2(out.fd[1], STDOUT_FILENO);
        dup2(err.fd[1], STDERR_FILENO);
        execvp(args[0], args.data());
        // Tells the parent that exec failed; the pipe closes on a successful exec.
        const char failed = 1;
        (void)!write(exec.fd[1], &failed, 1);
        _exit(127);
    }
    // While the parent held these write ends, the reads below would never see an end of file.
    closeFd(in.fd[0]);
    closeFd(out.fd[1]);
    closeFd(err.fd[1]);
    closeFd(exec.fd[1]);
    char execFailed = 0;
    // End of file (0) means the exec closed the pipe; a failed exec delivers one byte, so read
    // returns 1.
    result.started = read(exec.fd[0], &execFailed, 1) == 0;

    // A blocking write of a large input could hang while the child waits for its output to be
    // read.
    fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    if (input.empty()) {
        closeFd(in.fd[1]);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int count = 0;
        for (int fd : {out.fd[0], err.fd[0]}) {
            if (fd >= 0) {
                fds[count++] = {fd, POLLIN, 0};
            }
        }
        if (in.fd[1] >= 0) {
            fds[count++] = {in.fd[1], POLLOUT, 0};
        }
        if (poll(fds, count, static_cast<int>(left)) < 0 && errno != EINTR) {
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            if (fds[i].fd == in.fd[1]) {
                const ssize_t n = write(in.fd[1], input.data() + written, input.size() - written);
                if (n > 0) {
                    written += static_cast<size_t>(n);
                }
                // A full pipe (EAGAIN) is tried again next round; closing after the last byte
                // gives the child its end of input.
                if ((n < 0 && errno != EAGAIN) || written == input.size()) {
                    closeFd(in.fd[1]);
                }
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            const bool isOut = fds[i].fd == out.fd[0];
            if (n > 0) {
                (isOut ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                closeFd(isOut ? out.fd[0] : err.fd[0]);
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal, as after the kill above, keeps exitCode at -1.
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace testenv
