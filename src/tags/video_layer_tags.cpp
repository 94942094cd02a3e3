// Movies inside a layer: [video] with a layer path opens an MJA or Theora source on a new surface and puts it
// in the layer tree, where the layer advances it whenever it is drawn.
#include <memory>
#include <string>

#include "core/save_data.h"
#include "display/movie_loaders.h"
#include "stage/stage.h"
#include "tags/layer_tags.h"
#include "tags/tag_args.h"
#include "tags/video_tags.h"

namespace velisto {

namespace {

constexpr const char* kMovieFileMissing = "指定されたファイルは見つかりません。";
constexpr const char* kMovieUnsupported = "指定されたファイルは非対応形式です。";

} // namespace

void CVideoTags::PlayVideoInLayer(CScriptBlock& block, bool replay)
{
    const std::string id = block.GetParameter("id");
    CStage& stage = m_context.GetStage();
    const auto& renderer = stage.GetRenderer();
    const auto& manager = stage.GetSurfaceManager();
    std::shared_ptr<CVelistoLayer> layer;
    if (tags::IsFastForwarding(m_context.GetDebugSkipTarget())) {
        // A placeholder: the record opens the movie once the fast-forward reloads.
        layer = std::make_shared<CVelistoLayer>(renderer, manager, renderer->CreateLayer());
    } else {
        const std::shared_ptr<ISurface> surface = renderer->CreateSurface();
        std::shared_ptr<IVideoLayer> movie;
        bool found = false;
        if (MakeDefaultMovieLoaders()->LoadFile(movie, surface, block.GetParameter("file"),
                                                tags::ReadFlag(block, "loop", false), found)) {
            m_context.ScriptError(1, block, "%s", found ? kMovieUnsupported : kMovieFileMissing);
            return;
        }
        if (block.HasParameter("delaymargin")) movie->SetOption(tags::ReadInt(block, "delaymargin"));
        auto image = renderer->CreateLayer();
        image->SetSurface(surface);
        image->SetAnchorX(image->GetWidth() / 2.0f);
        image->SetAnchorY(image->GetHeight() / 2.0f);
        layer = std::make_shared<CVelistoLayer>(renderer, manager, image, movie);
    }
    m_layers.DeleteLayer(id, replay);
    stage.GetRoot()->SetByPath(id, layer);
    if (!replay) m_context.GetSaveData().GetLayerRecords()[id] = CSaveData::TBlockList{block};
}

} // namespace velisto
