#pragma once
// Writes to a mail peer go through OpenSSL's socket writes, which raise SIGPIPE on a peer that
// went away; the server sets no handler for it, so one would end the whole process.

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace mail {

// Holds SIGPIPE back for the calling thread while it lives and drops one raised meanwhile, so
// such a write fails with EPIPE instead. Keeps a SIGPIPE that was already pending; nests;
// affects only the calling thread.
class SigpipeHold {
public:
    SigpipeHold() noexcept {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeHold() {
        const int saved_errno = errno;
        if (!was_pending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                sigset_t pipe;
                sigemptyset(&pipe);
                sigaddset(&pipe, SIGPIPE);
                const timespec none{};
                while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {}
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        errno = saved_errno;
    }
    SigpipeHold(const SigpipeHold&) = delete;
    SigpipeHold& operator=(const SigpipeHold&) = delete;

private:
    sigset_t previous_{};
    bool was_pending_ = false;
};

}  // namespace mail
