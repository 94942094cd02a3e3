// The sixteen display attributes every layer tag shares, and how their texts become property values.
#pragma once

#include <memory>
#include <string>

#include "display/display_object.h"
#include "framework/script_block.h"

namespace velisto {

// Applies each common attribute the block carries to the target, in a fixed order; absent ones leave
// the property as it is, and words or part counts it does not know are ignored. Never fails.
void ApplyLayerParameters(const std::shared_ptr<IDisplayObject>& target, const CScriptBlock& block);

} // namespace velisto
