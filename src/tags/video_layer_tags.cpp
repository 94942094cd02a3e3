// Movies inside a layer: [video] with a layer path opens an MJA or Theora source on a new surface and puts it
// in the layer tree, where the layer advances it whenever it is drawn.
#include <memory>
#include <string>

#include "display/mja_movie.h"
#include "display/theora_movie.h"
#include "framework/pack_file.h"
#include "script/velisto.h"
#include "tags/tag_args.h"

namespace velisto {

namespace {

constexpr const char* kMovieFileMissing = "指定されたファイルは見つかりません。";
constexpr const char* kMovieUnsupported = "指定されたファイルは非対応形式です。";

// The name as given, else with ".mja", else with ".ogv"; empty when none opens.
std::shared_ptr<CFile> OpenMovieFile(const std::string& name)
{
    if (name.empty()) return nullptr;
    for (const char* suffix : {"", ".mja", ".ogv"}) {
        auto file = std::make_shared<CVelistoPackFile>();
        if (!file->Open(name + suffix)) return file;
    }
    return nullptr;
}

// MJA first: its source refuses any other file by its first bytes, silently.
std::shared_ptr<IVideoLayer> OpenMovieSource(const std::shared_ptr<ISurface>& surface,
                                             const std::shared_ptr<CFile>& file, bool loop)
{
    auto mja = std::make_shared<CMja>();
    if (!mja->Open(surface, file, loop)) return mja;
    auto theora = std::make_shared<CTheora>();
    if (theora->Open(surface, file, loop)) return nullptr;
    // Its first frame comes from the decode thread: until then the layer shows nothing rather than stale memory.
    surface->Fill(0);
    return theora;
}

} // namespace

void CVelisto::PlayVideoInLayer(CScriptBlock& block, bool replay)
{
    const std::string id = block.GetParameter("id");
    const auto& renderer = m_stage->GetRenderer();
    const auto& manager = m_stage->GetSurfaceManager();
    std::shared_ptr<CVelistoLayer> layer;
    if (tags::IsFastForwarding(m_debug.skipTarget)) {
        // A placeholder: the record opens the movie once the fast-forward reloads.
        layer = std::make_shared<CVelistoLayer>(renderer, manager, renderer->CreateLayer());
    } else {
        const std::shared_ptr<CFile> file = OpenMovieFile(block.GetParameter("file"));
        if (!file) {
            ScriptError(1, block, "%s", kMovieFileMissing);
            return;
        }
        const std::shared_ptr<ISurface> surface = renderer->CreateSurface();
        const std::shared_ptr<IVideoLayer> movie =
            surface ? OpenMovieSource(surface, file, tags::ReadFlag(block, "loop", false)) : nullptr;
        if (!movie) {
            ScriptError(1, block, "%s", kMovieUnsupported);
            return;
        }
        if (block.HasParameter("delaymargin")) movie->SetOption(tags::ReadInt(block, "delaymargin"));
        auto image = renderer->CreateLayer();
        image->SetSurface(surface);
        image->SetAnchorX(image->GetWidth() / 2.0f);
        image->SetAnchorY(image->GetHeight() / 2.0f);
        layer = std::make_shared<CVelistoLayer>(renderer, manager, image, movie);
    }
    TagLyDel(block, replay);
    m_stage->GetRoot()->SetByPath(id, layer);
    if (!replay) m_saveData->GetLayerRecords()[id] = CSaveData::TBlockList{block};
}

} // namespace velisto
