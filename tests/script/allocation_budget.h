// A cap on the bytes operator new hands out on one thread, for tests of memory use without timing.
#pragma once

#include <cstddef>

namespace velisto::test {

// While an instance lives, every operator new on this thread counts its bytes (freed ones are not
// given back) and a request past the cap throws std::bad_alloc, so code that builds far more than
// its result fails at once instead of exhausting the machine.
class CAllocationBudget {
public:
    explicit CAllocationBudget(std::size_t bytes);
    ~CAllocationBudget();
    CAllocationBudget(const CAllocationBudget&) = delete;
    CAllocationBudget& operator=(const CAllocationBudget&) = delete;

    std::size_t Used() const;
};

} // namespace velisto::test
