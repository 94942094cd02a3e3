// A cap on the bytes operator new hands out on one thread: the replaced global allocation functions.
#include "allocation_budget.h"

#include <cstdlib>
#include <new>

namespace velisto::test {
namespace {

thread_local bool t_active = false;
thread_local std::size_t t_cap = 0;
thread_local std::size_t t_used = 0;

} // namespace

CAllocationBudget::CAllocationBudget(std::size_t bytes)
{
    t_cap = bytes;
    t_used = 0;
    t_active = true;
}

CAllocationBudget::~CAllocationBudget() { t_active = false; }

std::size_t CAllocationBudget::Used() const { return t_used; }

} // namespace velisto::test

// Only the plain forms are replaced, each new paired with its own delete; the sanitizers still see
// every block through malloc and free.
void* operator new(std::size_t size)
{
    using namespace velisto::test;
    if (t_active) {
        if (size > t_cap - t_used) throw std::bad_alloc();
        t_used += size;
    }
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }

void operator delete(void* block, std::size_t) noexcept { std::free(block); }
