/*
 * Draws a progress bar on standard error when it is a terminal, redrawn in place by carriage
 * return; finish(), also run on destruction, blanks it.
 */
#include "TerminalProgressBar.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unistd.h>

TerminalProgressBar::TerminalProgressBar()
    : shown (isatty (fileno (stderr)) != 0) {}

TerminalProgressBar::~TerminalProgressBar() { finish(); }

void TerminalProgressBar::update (double fraction)
{
    if (! shown)
        return;

    const auto done = std::clamp (fraction, 0.0, 1.0);
    const auto percent = (int) std::floor (done * 100.0);
    // Skips redraws until the floored percent changes, so at most 101 are written.
    if (percent == lastPercent)
        return;

    lastPercent = percent;
    const auto filled = (int) std::lround (done * width);
    std::fprintf (stderr, "\rRendering [%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(), std::string ((size_t) (width - filled), '-').c_str(), percent);
    std::fflush (stderr);
    drawn = true;
}

void TerminalProgressBar::finish()
{
    if (! drawn)
        return;

    // The twenty spaces beyond the bar's width cover its label and percent.
    std::fprintf (stderr, "\r%*s\r", width + 20, "");
    std::fflush (stderr);
    drawn = false;
}
