// [file]: copying a game file into the save folder, deleting a saved file, emptying the pack caches.
#pragma once

#include "core/tag_context.h"
#include "core/tag_table.h"

namespace velisto {

// It keeps no state: a restart leaves nothing to forget.
class CFileTags : public CTagFamily {
public:
    explicit CFileTags(CTagContext& context) : m_context(context) {}

    void Register(CTagTable& table) override;
    void Restart() override {}

private:
    void TagFile(CScriptBlock& block, bool replay);

    CTagContext& m_context;
};

} // namespace velisto
