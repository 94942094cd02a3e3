// The method of "CLua" that restores a glyph cache folder saved earlier.
#include <luabind/luabind.hpp>

#include <cstdio>

#include "framework/pack_file.h"
#include "lua/lua_binding.h"
#include "script/velisto.h"
#include "stage/stage.h"
#include "text/font_renderer.h"

namespace velisto {

namespace {

constexpr const char* kIndexDamaged = "restoreFontCache: %s: the glyph index is damaged; no glyph was restored";
constexpr const char* kRecordsRefused =
    "restoreFontCache: %s: %zu glyphs name a page that was not read or a cell outside it; they are drawn anew";

} // namespace

void CLua::RestoreFontCache(const Object& value)
{
    if (!m_owner) return;
    lua_State* L = value.interpreter();
    if (luabind::type(value) != LUA_TSTRING) {
        ReportBadArgument(L, "loadFontCache");
        return;
    }
    const std::string folder = luabind::object_cast<std::string>(value);
    CStage& stage = m_owner->GetStage();
    CVelistoPackFile file;
    const CFontRenderer::CGlyphCacheLoad load =
        CFontRenderer::LoadGlyphCache(folder, file, stage.GetRenderer(), *stage.GetImageLoaders());
    // A missing folder is no fault: the glyphs are drawn as they are needed.
    char text[512];
    if (load.damaged) {
        std::snprintf(text, sizeof text, kIndexDamaged, folder.c_str());
        Log(L, 1, text, false);
    } else if (load.refused != 0) {
        std::snprintf(text, sizeof text, kRecordsRefused, folder.c_str(), load.refused);
        Log(L, 1, text, false);
    }
}

} // namespace velisto
