// An indicator layer a mode shows on one message layer, with its save data.
#include "tags/icon_info.h"

#include "framework/script_block.h"

namespace velisto {

namespace {

enum : std::uint32_t { ICON_ENABLED = 1, ICON_LAYER = 2 };

} // namespace

void CIconInfo::Save(CSerializer& archive) const
{
    archive.WriteBool(enabled, ICON_ENABLED);
    archive.WriteString(layer, ICON_LAYER);
}

void CIconInfo::Load(CSerializer& archive)
{
    archive.ReadBool(enabled, ICON_ENABLED);
    archive.ReadString(layer, ICON_LAYER);
}

void CIconInfo::ReadLayer(const CScriptBlock& block)
{
    if (!block.HasParameter("layer")) {
        enabled = false;
        return;
    }
    enabled = true;
    layer = block.GetParameter("layer");
}

} // namespace velisto
