// The stage: construction, the pointer and drawing passes, message layers and layer removal.
#include "stage/stage.h"

#include <cstdio>
#include <utility>

#include "display/gdi_renderer.h"
#include "display/gpu_renderer.h"
#include "display/jpeg_image.h"
#include "display/png_image.h"
#include "display/psd_image.h"
#include "framework/dynamic_variables.h"
#include "framework/setting_keys.h"
#include "framework/startup.h"
#include "framework/tween.h"
#include "framework/window.h"
#include "text/font.h"
#include "text/font_renderer.h"
#include "text/linkable_text_layer.h"
#include "text/rendered_font.h"
#include "text/system_font.h"

namespace velisto {

// ChooseRenderer comes first, because the size fallback, the video, the surface factory and every
// layer below need m_renderer.
CStage::CStage(CWindow& window, std::shared_ptr<IGraphicsRenderer> renderer)
    : m_window(window), m_captureSurface(std::make_shared<CSurface>())
{
    CDynamicVariables& settings = CDynamicVariables::GetInstance();
    ChooseRenderer(std::move(renderer));

    // A width or height of 0 in the settings takes the renderer's own size instead.
    m_width = settings.GetInt(settings::kWidth);
    m_height = settings.GetInt(settings::kHeight);
    m_sideCut = settings.GetBool(settings::kSideCut);
    if (m_width == 0) m_width = m_renderer->GetWidth();
    if (m_height == 0) m_height = m_renderer->GetHeight();

    m_fileFactory = std::make_shared<CVelistoPackFileFactory>();
    m_video = std::make_unique<CVideo>(m_renderer, m_fileFactory);
    m_imageLoaders = std::make_shared<CImageLoaders>(m_fileFactory);
    (void)m_imageLoaders->Add(std::make_shared<CPng>());
    (void)m_imageLoaders->Add(std::make_shared<CJpg>());
    (void)m_imageLoaders->Add(std::make_shared<CPsdLoader>());
    // A budget of 0 or less reaches the surface manager as 0.
    const int budget = settings.GetInt(settings::kSurfaceCacheSize);
    // The factory holds the renderer weakly, so the surface manager never keeps it alive. Once the
    // renderer is gone, plain CSurface objects are made instead.
    std::weak_ptr<IGraphicsRenderer> weakRenderer = m_renderer;
    m_surfaceManager = std::make_shared<CSurfaceManager>(
        [weakRenderer]() -> std::shared_ptr<ISurface> {
            auto renderer = weakRenderer.lock();
            return renderer ? renderer->CreateSurface() : std::make_shared<CSurface>();
        },
        m_imageLoaders, budget > 0 ? static_cast<std::size_t>(budget) : 0);

    m_root = std::make_shared<CVelistoLayer>(m_renderer, m_surfaceManager);

    m_transitionLayer = m_renderer->CreateLayer();
    m_ruleSurface = m_renderer->CreateSurface();
    // The transition layer gets a render target at the logical size, not at the window size.
    auto captured = m_renderer->CreateSurface();
    (void)captured->Create(m_width, m_height, ISurface::PIXEL_BITS_BGRX32, ISurface::SURFACE_RENDER_TARGET);
    m_transitionLayer->SetSurface(std::move(captured));

    m_sideLayer1 = m_renderer->CreateLayer();
    m_sideLayer2 = m_renderer->CreateLayer();
    m_sideSurface = m_renderer->CreateSurface();
    m_sideLayer1->SetSurface(m_sideSurface);
    m_sideLayer2->SetSurface(m_sideSurface);

    const std::string sidePicture = settings.GetString(settings::kSidePicture);
    if (!sidePicture.empty()) {
        auto picture = std::make_shared<CSurface>();
        // LoadFile reporting false counts as success here; on any other result the stage keeps no
        // side picture.
        if (!m_imageLoaders->LoadFile(*picture, sidePicture)) m_sidePicture = std::move(picture);
    }

    UpdateScreenFit();
    // This creates the default message layer under the empty name and makes it current. Because
    // place is 0, it stays outside the tree.
    SetMessageLayer(std::string(), 0);
    m_powerSaving = settings.GetInt(settings::kPowerSaving);
}

// The message layers still exist at this point, so their tweens can still be found and stopped.
CStage::~CStage() { StopMessageLayerTweens(); }

void CStage::ChooseRenderer(std::shared_ptr<IGraphicsRenderer> renderer)
{
    // A renderer handed in is used as it is. It counts as software only when it is a CGdiRenderer.
    if (renderer) {
        m_renderer = std::move(renderer);
        m_software = dynamic_cast<CGdiRenderer*>(m_renderer.get()) != nullptr;
        return;
    }
    if (!SoftwareRenderForced()) {
        auto gpu = std::make_shared<CGpuRenderer>();
        // Init returning false counts as success here.
        if (!gpu->Init(m_window.GetHandle())) {
            std::fprintf(stderr, "velisto: GPU renderer (%s)\n", gpu->GetDescription().c_str());
            m_renderer = std::move(gpu);
            m_software = false;
            return;
        }
        // The reason stays in m_rendererFallback; an empty error text becomes a fixed phrase.
        m_rendererFallback = gpu->GetError().empty() ? std::string("no reason given") : gpu->GetError();
        std::fprintf(stderr, "velisto: software renderer; the GPU renderer cannot start: %s\n",
                     m_rendererFallback.c_str());
    } else {
        std::fprintf(stderr, "velisto: software renderer (asked for)\n");
    }
    auto gdi = std::make_shared<CGdiRenderer>();
    // A nonzero Init leads to an offscreen screen at the settings size. A side of 0 or less
    // becomes 800 or 600.
    if (gdi->Init(m_window.GetHandle())) {
        // No window to show in (a headless run): compose at the logical size all the same.
        CDynamicVariables& settings = CDynamicVariables::GetInstance();
        const int width = settings.GetInt(settings::kWidth);
        const int height = settings.GetInt(settings::kHeight);
        const int screenWidth = width > 0 ? width : 800;
        const int screenHeight = height > 0 ? height : 600;
        if (gdi->InitOffscreen(screenWidth, screenHeight)) {
            std::fprintf(stderr, "velisto: a screen of %d x %d pixels cannot be made; nothing is drawn\n", screenWidth,
                         screenHeight);
        }
    }
    // The GDI renderer is kept even when the offscreen screen cannot be made.
    m_renderer = std::move(gdi);
    m_software = true;
}

void CStage::Update()
{
    m_video->Update();
    // While a transition runs, only the video advances. The tree, the UI elements, the outside
    // message layers and the text field overlay are left as they are.
    if (m_transitionState != TRANSITION_NONE) return;
    m_root->Process(m_screenMatrix, 1.0f);
    for (auto& element : m_uiElements) element.second->Process(m_screenMatrix, 1.0f);
    // Message layers inside the tree are processed through m_root, so only those outside it are
    // walked here.
    for (auto& entry : m_messageLayers)
        if (!entry.second.inTree) entry.second.layer->Process(m_screenMatrix, 1.0f);
    if (m_textFieldOverlay) m_textFieldOverlay->Process(m_screenMatrix, 1.0f);
}

bool CStage::NeedsFrame() const
{
    if (m_root->GetWorkPage()->GetDirty() != 0 || m_root->HasDirtyChild(true)) return true;
    if (m_transitionState != TRANSITION_NONE) return true;
    if (m_dialogOverlay && m_dialogOverlay->GetDirty() != 0) return true;
    for (const auto& element : m_uiElements)
        if (element.second->GetDirty() != 0) return true;
    for (const auto& entry : m_messageLayers)
        if (!entry.second.inTree && entry.second.layer->GetDirty() != 0) return true;
    return m_textFieldOverlay && m_textFieldOverlay->GetDirty() != 0;
}

bool CStage::PictureMayChange() const
{
    // Unlike NeedsFrame, this also counts a requested frame, pending clear frames and the
    // displayed page.
    if (m_frameRequested || m_clearFrames > 0 || NeedsFrame()) return true;
    // The map is open to callers: an element taken out leaves nothing dirty behind.
    if (m_uiElements.size() != m_drawnUiElements) return true;
    // The page on screen may differ from the work page while a work page is open.
    return m_root->GetDirty() != 0 || m_root->HasDirtyChild(false);
}

void CStage::Render()
{
    // During playback the scene is neither processed nor drawn. A frame goes out only on the first
    // playback frame, on a fresh movie picture or on a request.
    if (m_video->IsPlaying()) {
        // The movie's pictures stand in for the scene; the window gets each new one.
        if (!m_videoOnScreen || m_video->HasFreshPicture() || m_frameRequested) {
            m_frameRequested = false;
            m_videoOnScreen = true;
            m_renderer->BeginScene();
            m_renderer->Clear();
            m_video->Draw();
            m_renderer->EndScene();
        }
        return;
    }
    // When a movie ends, the next frames are forced. The next two drawn frames clear the target,
    // and power-saving mode 1 turns into 2 for one pass.
    if (m_videoOnScreen) {
        m_videoOnScreen = false;
        m_frameRequested = true;
        m_clearFrames = 2;
        if (m_powerSaving == 1) m_powerSaving = 2;
    }
    // Mode 1 draws only when NeedsFrame says so. Mode 2 draws once without any check and drops
    // back to 1. Any other value draws unless PictureMayChange says the picture stays. For
    // example, when a movie ends in mode 1, this frame is drawn and clears once (2 to 1); the
    // second clear waits for the next frame that NeedsFrame lets through.
    if (m_powerSaving == 1 && !NeedsFrame()) return;
    if (m_powerSaving == 2) m_powerSaving = 1;
    // Always rendering still skips a frame that could only repeat the picture already on the screen.
    else if (m_powerSaving != 1 && !PictureMayChange())
        return;
    m_frameRequested = false;
    // The count is kept so PictureMayChange can notice an element taken out since this frame.
    m_drawnUiElements = m_uiElements.size();

    m_renderer->BeginScene();
    // Outside the forced clears, the target is cleared only when the root displays no children.
    if (m_clearFrames > 0) {
        m_renderer->Clear();
        --m_clearFrames;
    } else if (m_root->GetDisplayedChildren().empty()) {
        m_renderer->Clear();
    }
    // During a transition, DrawTransition takes the tree's place and nothing of the tree is
    // committed.
    if (m_transitionState == TRANSITION_NONE) {
        m_root->Draw(m_screenMatrix, 1.0f);
        m_root->CommitDirty();
    } else {
        DrawTransition();
    }
    // The draw order decides what covers what: UI elements first, then message layers outside the
    // tree, the text field, the avoid overlay and finally the dialog overlay.
    for (auto& element : m_uiElements) {
        element.second->Draw(m_screenMatrix, 1.0f);
        element.second->CommitDirty();
    }
    for (auto& entry : m_messageLayers) {
        if (entry.second.inTree) continue;
        entry.second.layer->Draw(m_screenMatrix, 1.0f);
        entry.second.layer->CommitDirty();
    }
    if (m_textFieldOverlay) {
        m_textFieldOverlay->Draw(m_screenMatrix, 1.0f);
        m_textFieldOverlay->CommitDirty();
    }
    // The avoid overlay is drawn but never committed.
    if (m_avoidOverlay) m_avoidOverlay->Draw(m_screenMatrix, 1.0f);
    if (m_dialogOverlay) {
        m_dialogOverlay->Draw(m_screenMatrix, 1.0f);
        m_dialogOverlay->CommitDirty();
    }
    // The side layers are drawn last, with the window matrix rather than the screen matrix.
    m_sideLayer1->Draw(m_windowMatrix, 1.0f);
    m_sideLayer2->Draw(m_windowMatrix, 1.0f);
    m_renderer->EndScene();
}

void CStage::PutMessageLayerInTree(const std::string& name, const std::shared_ptr<CLinkableTextLayer>& layer)
{
    m_root->SetByPath(name, std::make_shared<CVelistoLayer>(m_renderer, m_surfaceManager, layer, true));
}

// Place 0 only makes a known layer current. A nonzero place first takes the layer out of the tree,
// then puts it back when place is positive. For example, place -1 on a layer in the tree leaves it
// drawn by the stage, while place 1 reinserts the copy that LeaveTree made.
void CStage::SetMessageLayer(const std::string& name, int place)
{
    auto found = m_messageLayers.find(name);
    if (found != m_messageLayers.end()) {
        CMessageLayerEntry& entry = found->second;
        if (place != 0) {
            if (entry.inTree) {
                m_root->SetByPath(name, nullptr);
                LeaveTree(entry);
            }
            // A layer leaving the tree is drawn by the stage from now on, with nothing marked changed.
            m_frameRequested = true;
            entry.inTree = place > 0;
            if (entry.inTree) PutMessageLayerInTree(name, entry.layer);
        }
        m_currentMessageLayer = entry.layer;
        return;
    }
    // A name not yet known gets a new layer, with its own glyph renderer over these three fonts in
    // this order.
    std::vector<std::shared_ptr<CFont>> fonts;
    fonts.push_back(std::make_shared<CFreeTypeFont>(m_fileFactory));
    fonts.push_back(std::make_shared<CRenderedFont>(m_imageLoaders, m_fileFactory));
    fonts.push_back(std::make_shared<CSystemFont>());
    auto glyphs = std::make_shared<CFontRenderer>(std::move(fonts), m_renderer);
    auto layer = std::make_shared<CLinkableTextLayer>(glyphs, m_renderer);
    if (place > 0) PutMessageLayerInTree(name, layer);
    // A new layer with place 0 or below stays outside the tree.
    m_messageLayers[name] = CMessageLayerEntry{layer, place > 0};
    m_currentMessageLayer = std::move(layer);
}

void CStage::LeaveTree(CMessageLayerEntry& entry)
{
    // The displayed page still shows the old object until the next commit; writes go to a copy.
    auto copy = std::dynamic_pointer_cast<CLinkableTextLayer>(entry.layer->Clone(true));
    // When the clone is not a CLinkableTextLayer, the old object is kept, but the entry still
    // leaves the tree.
    if (copy) {
        if (m_currentMessageLayer == entry.layer) m_currentMessageLayer = copy;
        entry.layer = std::move(copy);
    }
    entry.inTree = false;
    m_frameRequested = true;
}

void CStage::OnLayersRemoved(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        // Only a path that exactly matches a message layer name counts; a layer below a removed
        // path counts only if it is listed itself.
        auto found = m_messageLayers.find(path);
        if (found != m_messageLayers.end() && found->second.inTree) LeaveTree(found->second);
    }
}

void CStage::RenameMessageLayer(const std::string& from, const std::string& to)
{
    auto found = m_messageLayers.find(from);
    // An entry already under the new name is replaced. The tree path of a layer in the tree stays
    // as it was.
    if (found == m_messageLayers.end() || from == to) return;
    CMessageLayerEntry entry = std::move(found->second);
    m_messageLayers.erase(found);
    m_messageLayers[to] = std::move(entry);
}

std::shared_ptr<CLinkableTextLayer> CStage::GetMessageLayer(const std::string& name) const
{
    auto found = m_messageLayers.find(name);
    // Returns null for an unknown name.
    return found == m_messageLayers.end() ? nullptr : found->second.layer;
}

void CStage::StopMessageLayerTweens()
{
    for (const auto& entry : m_messageLayerTweens) {
        // Only names still in m_messageLayers have their tweens stopped; the whole record is
        // cleared either way.
        if (m_messageLayers.count(entry.first) == 0) continue;
        for (int id : entry.second)
            if (ITween* tween = FindTween(id)) tween->Stop();
    }
    m_messageLayerTweens.clear();
}

void CStage::ResetLayers()
{
    m_root = std::make_shared<CVelistoLayer>(m_renderer, m_surfaceManager);
    // This runs before the map is cleared, because it stops tweens only for names still in it.
    StopMessageLayerTweens();
    m_messageLayers.clear();
    // No message layer is current after this until SetMessageLayer runs again.
    m_currentMessageLayer.reset();
    m_uiElements.clear();
    m_frameRequested = true;
}

void CStage::RemoveLayer(const std::string& path, std::vector<std::string>* removed)
{
    // The paths under path are collected before the branch is cut, since they cannot be found in
    // the tree afterwards.
    if (removed) {
        CVelistoLayer::TLayerMap layers;
        m_root->CollectLayers(path, layers);
        for (const auto& layer : layers) removed->push_back(layer.first);
    }
    m_root->SetByPath(path, nullptr);
}

std::shared_ptr<CVelistoLayer> CStage::FindByPath(const std::string& path) const
{
    // Returns null both when nothing is at the path and when the node there is not a
    // CVelistoLayer.
    return std::dynamic_pointer_cast<CVelistoLayer>(m_root->FindByPath(path));
}

} // namespace velisto
