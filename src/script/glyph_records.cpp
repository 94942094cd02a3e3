// The per-layer indicator records, with their save data.
#include "script/velisto.h"

namespace velisto {

namespace {

enum : std::uint32_t { ICON_ENABLED = 1, ICON_LAYER = 2 };

} // namespace

void CVelisto::CIconInfo::Save(CSerializer& archive) const
{
    archive.WriteBool(enabled, ICON_ENABLED);
    archive.WriteString(layer, ICON_LAYER);
}

void CVelisto::CIconInfo::Load(CSerializer& archive)
{
    archive.ReadBool(enabled, ICON_ENABLED);
    archive.ReadString(layer, ICON_LAYER);
}

} // namespace velisto
