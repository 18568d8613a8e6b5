/*
 * Installs a handler for SIGINT, SIGTERM and SIGHUP that only stores the signal number in one
 * shared flag, and puts the earlier handlers back when the guard is destroyed. throwIfInterrupted
 * turns a nonzero flag into Interrupted; stopLikeTheSignal then restores the default action,
 * unblocks the signal and raises it.
 */
#include "InterruptionGuard.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
volatile std::sig_atomic_t receivedSignal = 0;

// Async-signal-safe: it only stores the number.
extern "C" void noteSignal (int signalNumber) { receivedSignal = signalNumber; }
} // namespace

InterruptionGuard::Interrupted::Interrupted (int signal)
    : std::runtime_error ("interrupted by " + std::string (signal == SIGINT ? "Ctrl-C" : strsignal (signal))
                          + "; the temporary files are removed and no output was written"),
      signalNumber (signal)
{
}

InterruptionGuard::InterruptionGuard()
{
    // Cleared so that a signal noted under an earlier guard does not stop this run.
    receivedSignal = 0;
    for (size_t i = 0; i < std::size (signals); ++i)
    {
        struct sigaction current {};
        // A signal that is already ignored, or whose action cannot be read, is left alone and not
        // marked installed, so the destructor never touches it.
        if (sigaction (signals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;

        struct sigaction noting {};
        noting.sa_handler = noteSignal;
        sigemptyset (&noting.sa_mask);
        noting.sa_flags = SA_RESTART; // writes carry on; the run stops between its steps
        installed[i] = sigaction (signals[i], &noting, &previous[i]) == 0;
    }
}

InterruptionGuard::~InterruptionGuard()
{
    for (size_t i = 0; i < std::size (signals); ++i)
        if (installed[i])
            sigaction (signals[i], &previous[i], nullptr);
}

void InterruptionGuard::throwIfInterrupted()
{
    if (const int signal = receivedSignal; signal != 0)
        throw Interrupted (signal);
}

void InterruptionGuard::stopLikeTheSignal (int signalNumber)
{
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset (&defaultAction.sa_mask);
    sigaction (signalNumber, &defaultAction, nullptr);

    sigset_t only;
    sigemptyset (&only);
    sigaddset (&only, signalNumber);
    sigprocmask (SIG_UNBLOCK, &only, nullptr);
    raise (signalNumber);

    std::_Exit (128 + signalNumber); // only if the signal did not end the process
}
