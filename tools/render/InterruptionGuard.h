#pragma once

#include <csignal>
#include <stdexcept>

/**
    Turns Ctrl-C (SIGINT), SIGTERM and SIGHUP into an orderly stop while it lives.

    The handler only notes the signal; the run looks at it between steps with
    throwIfInterrupted(), so the stack unwinds and deletes the temporary files on the way.
    The caller then ends the process with stopLikeTheSignal(), which dies of the same
    signal, so shells and scripts see the usual status (130 for Ctrl-C). A signal that was
    ignored when the tool started (nohup) stays ignored.
*/
class InterruptionGuard
{
public:
    /** Thrown by throwIfInterrupted(); carries the signal to end the process with. */
    class Interrupted : public std::runtime_error
    {
    public:
        explicit Interrupted (int signalNumber);
        int getSignal() const noexcept { return signalNumber; }

    private:
        int signalNumber;
    };

    InterruptionGuard();
    ~InterruptionGuard();

    /** Throws Interrupted if a signal has come since the guard was made. */
    static void throwIfInterrupted();

    /** Ends the process as the signal's default action does. */
    [[noreturn]] static void stopLikeTheSignal (int signalNumber);

private:
    static constexpr int signals[] = { SIGINT, SIGTERM, SIGHUP };
    struct sigaction previous[3] {};
    bool installed[3] {};

    InterruptionGuard (const InterruptionGuard&) = delete;
    InterruptionGuard& operator= (const InterruptionGuard&) = delete;
};
