// Fuzz target: the expression evaluator over any text, in each encoding, with a local frame.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/velisto_variables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    velisto::CVelistoVariables store;
    store.AddQuoteChar('\'');
    store.SetEncoding(data[0] % 3);
    store.SetInt("a", 3);
    store.SetText("t", "0x10");
    store.SetText("big", "4294967295");
    if (data[0] & 4) store.PushLocalFrame().SetText("a", "frame");
    const std::string expression(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)store.Evaluate(expression);
    // The store stays usable after any expression.
    if (store.Evaluate("a+1") != ((data[0] & 4) ? "frame1" : "4")) __builtin_trap();
    return 0;
}
