#include "platform/qt/quitsignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>

namespace platform {

namespace {

// The pipe's write end, for the handler; -1 until installed.
std::atomic<int> gWriteEnd{-1};

void onQuitSignal(int signal) {
    const int saved = errno;
    const int fd = gWriteEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        // A full pipe already holds a request to quit: nothing is lost.
        const ssize_t written = write(fd, &byte, 1);
        (void)written;
    }
    errno = saved;
}

}  // namespace

int installQuitSignals(std::function<void()> quit) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || !quit || gWriteEnd.load() >= 0) {
        return -1;
    }
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return -1;
    }
    auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, application);
    auto asked = std::make_shared<bool>(false);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [fd = ends[0], quit = std::move(quit), asked] {
                         unsigned char bytes[16];
                         while (read(fd, bytes, sizeof(bytes)) > 0) {
                         }
                         if (!*asked) {
                             *asked = true;
                             quit();
                         }
                     });
    gWriteEnd.store(ends[1]);
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT}) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) != 0) {
            return -1;
        }
        // A signal the program was started to ignore (SIGINT of a job a script runs in the
        // background) stays ignored.
        if (before.sa_handler == SIG_IGN) {
            continue;
        }
        if (sigaction(signal, &action, nullptr) != 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace platform
