// A test program that ends in std::terminate says where from: a thread of a
// library (libjack's among them) may call it, and the message alone names
// nothing.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <execinfo.h>

namespace
{
[[noreturn]] void traceAndTerminate()
{
    void* frames[64];
    const int count = backtrace (frames, 64);
    std::fputs ("std::terminate was called from:\n", stderr);
    backtrace_symbols_fd (frames, count, 2);
    __gnu_cxx::__verbose_terminate_handler();
    std::abort();
}

const auto previousHandler = std::set_terminate (traceAndTerminate);
} // namespace
