#pragma once

#include <cstddef>

/** Counts heap allocations (operator new and the malloc family) made by the thread that
    opened the scope, while it is open. */
class CountedAllocations
{
public:
    CountedAllocations();
    ~CountedAllocations();

    std::size_t count() const;
};
