// Screen-shot tags: capturing the screen and saving it or a layer's image as PNG.
#include "tags/layer_tags.h"

#include <algorithm>

#include "display/png_image.h"
#include "framework/engine_messages.h"
#include "framework/file_name.h"
#include "framework/save_folder.h"
#include "stage/stage.h"
#include "tags/tag_args.h"

namespace velisto {

namespace {

constexpr const char* kNothingCaptured = "takessタグを実行せずにsavessタグが実行されました。";

// Room for a typical screen-shot PNG before the encoder has to grow its buffer.
constexpr std::size_t kPngInitialCapacity = 102400;

// The extension of the last component; "/" and "\" both separate, and neither is a trail byte
// once "/" is looked for first (a Shift-JIS trail byte may be 0x5C but never 0x2F).
bool HasExtension(const std::string& file)
{
    const std::size_t slash = file.rfind('/');
    const std::string last = slash == std::string::npos ? file : file.substr(slash + 1);
    return !CFileName(last, '\\').GetExtension().empty();
}

} // namespace

bool CLayerTags::SaveSurfaceAsPng(const CScriptBlock& block, ISurface& surface)
{
    CPngOutput png;
    png.data.reserve(kPngInitialCapacity);
    if (CPng().Save(surface, png, -1)) {
        m_context.ScriptError(1, block, "%s", messages::kCannotWrite);
        return true;
    }
    std::string file = block.GetParameter("file");
    if (!HasExtension(file)) file += ".png";
    // Only inside the save folder: absolute names, drive letters, ".." and control characters are refused.
    std::string error;
    const int encoding = m_context.GetScriptEncoding();
    if (CSaveFolder::HasControlCharacter(file, encoding) ||
        CSaveFolder::Saves().Write(file, encoding, {{png.data.data(), png.written}}, error)) {
        m_context.ScriptError(1, block, "%s", messages::kCannotWrite);
        return true;
    }
    return false;
}

void CLayerTags::TagTakeSs(CScriptBlock&, bool) { m_context.GetStage().CaptureScreen(); }

void CLayerTags::TagSaveSs(CScriptBlock& block, bool)
{
    CStage& stage = m_context.GetStage();
    int width = block.HasParameter("width") ? tags::ReadInt(block, "width") : stage.GetWidth();
    int height = block.HasParameter("height") ? tags::ReadInt(block, "height") : stage.GetHeight();
    if (width <= 0 || height <= 0) {
        m_context.ScriptError(1, block, "%s", messages::kBadParameter);
        return;
    }
    // A thumbnail is never larger than the screen it shows.
    width = std::min(width, std::max(stage.GetWidth(), 1));
    height = std::min(height, std::max(stage.GetHeight(), 1));
    const std::shared_ptr<CSurface> snapshot = stage.TakeSnapshot(width, height);
    if (!snapshot) {
        m_context.ScriptError(1, block, "%s", kNothingCaptured);
        return;
    }
    (void)SaveSurfaceAsPng(block, *snapshot);
}

} // namespace velisto
