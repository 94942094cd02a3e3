// Fuzz target: the text script parser over any bytes, in each encoding, with line-tag definitions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "script/velisto_parser.h"

namespace {

std::shared_ptr<const velisto::CIni> TagDefinitions()
{
    static const auto ini = [] {
        auto made = std::make_shared<velisto::CIni>();
        made->Parse("[ch]\n0=name\n1=text\n[w]\n0=time\n");
        return made;
    }();
    return ini;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    // The first byte picks the encoding; the rest, cut at its first NUL, is the script.
    const int encoding = data[0] % 3;
    const std::string script(reinterpret_cast<const char*>(data + 1), size - 1);
    velisto::CVelistoParser parser((data[0] & 4) ? TagDefinitions() : nullptr);
    parser.SetEncoding(encoding);
    parser.SetText(script.c_str());
    parser.Parse();
    const auto blocks = parser.TakeBlocks();
    // Scripts cannot write the control byte, so every jump seen then is the parser's own: it must
    // name a block inside the script or just past it, never be left without a target.
    const bool ownJumpsOnly = script.find('\x0B') == std::string::npos;
    for (const auto& block : blocks) {
        const std::string target = block->GetParameter(velisto::CScriptBlock::kJumpParameter);
        if (ownJumpsOnly) {
            if (!target.empty() && std::strtoul(target.c_str(), nullptr, 10) > blocks.size()) __builtin_trap();
            if (block->GetName() == velisto::CScriptBlock::kJumpName && target.empty()) __builtin_trap();
        }
        (void)block->ToTagText();
        (void)block->ToCsvText();
    }
    return 0;
}
