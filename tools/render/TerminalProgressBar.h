#pragma once

#include <cstdio>

/**
    A one-line progress bar on standard error, redrawn in place. It draws only when standard
    error is a terminal, so logs and pipes never see it.
*/
class TerminalProgressBar
{
public:
    TerminalProgressBar();
    ~TerminalProgressBar();

    bool isShown() const noexcept { return shown; }

    /** Redraws the bar if the share done (0 to 1) has moved on by a visible step. */
    void update (double fraction);

    /** Removes the bar so the next line starts clean. */
    void finish();

private:
    static constexpr int width = 40;
    bool shown;
    bool drawn = false;
    int lastPercent = -1;
};
