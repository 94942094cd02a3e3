// Stands in until layer movies arrive; the file goes when they do.
#include "script/velisto.h"

namespace velisto {

void CVelisto::PlayVideoInLayer(CScriptBlock& block, bool)
{
    ScriptError(1, block, "%s", "[video id=]: no layer movies yet");
}

} // namespace velisto
