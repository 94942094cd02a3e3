// [var]: assignment and the named operations on variables, texts, files and facts of the running system.
#pragma once

#include "core/tag_context.h"
#include "core/tag_table.h"
#include "tags/var_call.h"

namespace velisto {

class CVarTags : public CTagFamily {
public:
    CVarTags(CTagContext& context, CVarSources sources);

    void Register(CTagTable& table) override;
    // Keeps nothing; the variables are the engine's.
    void Restart() override {}

private:
    void TagVar(CScriptBlock& block, bool replay);

    CTagContext& m_context;
    CVarSources m_sources;
};

} // namespace velisto
