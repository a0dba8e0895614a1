#include "tools/trelm-render/Interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace render::interrupt {

namespace {

constexpr int kSlots = 12;
constexpr std::size_t kPathSize = 4096;

// A slot is in use while `state` is kFile or kFolder; the path is written before the state, so
// the handler never reads a path being written.
enum : int { kFree = 0, kFile = 1, kFolder = 2 };

char paths[kSlots][kPathSize];
volatile sig_atomic_t states[kSlots];
volatile sig_atomic_t child = 0;

extern "C" void onSignal(int sig) {
    const int savedErrno = errno;
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    for (int want : {kFile, kFolder}) {
        for (int i = 0; i < kSlots; ++i) {
            if (states[i] == want) {
                if (want == kFile) {
                    unlink(paths[i]);
                } else {
                    rmdir(paths[i]);
                }
            }
        }
    }
    // The default action ends the process by this signal once the handler returns (the signal
    // is blocked until then).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
    errno = savedErrno;
}

sigset_t handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

void install() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_mask = handledSignals(); // one handler run at a time
    for (int sig : {SIGINT, SIGTERM}) {
        sigaction(sig, &action, nullptr);
    }
}

int remember(const std::string& path, bool folder) {
    if (path.size() >= kPathSize) {
        return -1;
    }
    Hold hold;
    for (int i = 0; i < kSlots; ++i) {
        if (states[i] == kFree) {
            std::memcpy(paths[i], path.c_str(), path.size() + 1);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            states[i] = folder ? kFolder : kFile;
            return i;
        }
    }
    return -1;
}

void forget(int slot) {
    if (slot >= 0 && slot < kSlots) {
        states[slot] = kFree;
    }
}

void setChild(pid_t pid) {
    child = static_cast<sig_atomic_t>(pid);
}

Hold::Hold() {
    const sigset_t set = handledSignals();
    held = sigprocmask(SIG_BLOCK, &set, &before) == 0;
}

Hold::~Hold() {
    if (held) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
}

} // namespace render::interrupt
