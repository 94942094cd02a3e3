// The layer tags: script layers made, removed, renamed, set, edited and saved, and screen shots.
#pragma once

#include <functional>
#include <string>

#include "core/tag_context.h"
#include "core/tag_table.h"

namespace velisto {

class ISurface;

class CLayerTags : public CTagFamily {
public:
    // A message layer standing in the tree moved from one name to another: the message state follows.
    using TMoveMessageLayer = std::function<void(const std::string& from, const std::string& to)>;

    CLayerTags(CTagContext& context, TMoveMessageLayer moveMessageLayer);
    CLayerTags(const CLayerTags&) = delete;
    CLayerTags& operator=(const CLayerTags&) = delete;

    void Register(CTagTable& table) override;
    // The layers hold no state of their own; the stage resets the tree.
    void Restart() override {}

    // [lydel]: the layer at the path goes with its descendants and, outside a replay, their records.
    void DeleteLayer(const std::string& id, bool replay);

private:
    void TagLyc(CScriptBlock& block, bool replay);
    void TagLyDel(CScriptBlock& block, bool replay);
    void TagLyRename(CScriptBlock& block, bool replay);
    void TagLyProp(CScriptBlock& block, bool replay);
    void TagLyEvent(CScriptBlock& block, bool replay);
    void TagLyDrag(CScriptBlock& block, bool replay);
    void TagLyEdit(CScriptBlock& block, bool replay);
    void TagLySave(CScriptBlock& block, bool replay);
    void TagTakeSs(CScriptBlock& block, bool replay);
    void TagSaveSs(CScriptBlock& block, bool replay);
    // What the save manager and the stage keep under a layer's name moves to another name.
    void MoveLayerState(const std::string& from, const std::string& to);
    // The PNG of the surface under the block's `file` inside the save folder; reports and returns true on failure.
    [[nodiscard]] bool SaveSurfaceAsPng(const CScriptBlock& block, ISurface& surface);

    CTagContext& m_context;
    TMoveMessageLayer m_moveMessageLayer;
};

} // namespace velisto
