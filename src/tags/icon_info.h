// An indicator layer a mode shows on one message layer ([automode layer=], [backlog layer=]).
#pragma once

#include <string>

#include "framework/serializer.h"

namespace velisto {

class CScriptBlock;

class CIconInfo : public ISerializable {
public:
    void Save(CSerializer& archive) const override;
    void Load(CSerializer& archive) override;
    // The tag's `layer`: absent disables the indicator, present names it.
    void ReadLayer(const CScriptBlock& block);

    bool enabled = false;
    std::string layer;
};

} // namespace velisto
