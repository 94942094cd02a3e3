// One run of a [var] operation: the interpreter, the block and the variable that takes the result.
#pragma once

#include <string>

#include "framework/script_block.h"
#include "script/velisto.h"

namespace velisto {

struct CVarCall {
    CVelisto& core;
    CScriptBlock& block;
    CVelistoVariables& variables;
    const std::string name;

    bool Has(const char* key) const { return block.HasParameter(key); }
    std::string Get(const char* key) const { return block.GetParameter(key); }
    std::string Field(const std::string& field) const { return name + "." + field; }
};

using VarOperation = void (*)(CVarCall&);

} // namespace velisto
