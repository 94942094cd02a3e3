// [save], [load], [reset] and [unison]: the tags of the save data; the save manager itself is the engine's.
#pragma once

#include <functional>

#include "core/tag_context.h"
#include "core/tag_table.h"
#include "framework/script_block.h"

namespace velisto {

class CTweenTags;

class CSaveTags : public CTagFamily {
public:
    // What the save tags ask of the engine and of other families.
    struct CLinks {
        // The caret's state was put back: what depends on the state follows it.
        std::function<void()> stateRestored;
        // Starts the game again from its boot file.
        std::function<void()> restart;
    };

    // [load] plays its transition into the loaded screen through the tween family.
    CSaveTags(CTagContext& context, CTweenTags& tweens, CLinks links);

    void Register(CTagTable& table) override;
    // Keeps nothing; the family holds no state of its own.
    void Restart() override {}

    // One poll of the sync [unison] waits for; true when it is over and its result reported.
    bool PollUnison();

private:
    void TagSave(CScriptBlock& block, bool replay);
    void TagLoad(CScriptBlock& block, bool replay);
    void TagReset(CScriptBlock& block, bool replay);
    void TagUnison(CScriptBlock& block, bool replay);

    CTagContext& m_context;
    CTweenTags& m_tweens;
    CLinks m_links;
};

} // namespace velisto
