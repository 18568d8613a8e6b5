#pragma once

#include <cstddef>

/** Counts heap allocations (operator new and the malloc family) while a scope is open. */
class CountedAllocations
{
public:
    CountedAllocations();
    ~CountedAllocations();

    std::size_t count() const;
};
