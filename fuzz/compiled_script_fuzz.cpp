// Fuzz target: the compiled-script reader, on the raw bytes and behind a valid magic.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "script/compiled_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    velisto::ScriptBlockList blocks;
    velisto::ScriptLabelMap labels;
    (void)velisto::ReadCompiledScript(data, size, blocks, labels);

    // Behind the magic, so mutations spend their time on the records.
    std::vector<std::uint8_t> framed = {'K', 'S', 'B', 0, 0};
    framed.insert(framed.end(), data, data + size);
    framed.shrink_to_fit();
    blocks.clear();
    labels.clear();
    (void)velisto::ReadCompiledScript(framed.data(), framed.size(), blocks, labels);
    for (const auto& [name, index] : labels)
        if (index < 0 || static_cast<std::size_t>(index) > blocks.size()) __builtin_trap();
    return 0;
}
