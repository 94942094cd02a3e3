// Script layers: layer sets as scripts use them, with their images' surface manager, tweens, dragging and listings.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "display/layer_set.h"
#include "display/surface_manager.h"
#include "display/video_layer.h"

namespace velisto {

class CScriptBlock;

class CVelistoLayer : public CLayerSet {
public:
    using TLayerMap = std::unordered_map<std::string, std::shared_ptr<CVelistoLayer>>;

    // A container.
    CVelistoLayer(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CSurfaceManager> surfaceManager);
    // A display object; onePage layers (message and backlog layers) never open a work page.
    CVelistoLayer(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CSurfaceManager> surfaceManager,
                  std::shared_ptr<IDisplayObject> object, bool onePage = false);
    // An image layer.
    CVelistoLayer(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CSurfaceManager> surfaceManager,
                  std::shared_ptr<ILayer> layer);
    // An image layer showing a movie, which advances whenever the layer is drawn.
    CVelistoLayer(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CSurfaceManager> surfaceManager,
                  std::shared_ptr<ILayer> layer, std::shared_ptr<IVideoLayer> attachment);
    // Stops its tweens and gives its images back to the surface manager.
    ~CVelistoLayer() override;

    std::shared_ptr<IDisplayObject> Clone(bool copyState) const override;
    std::shared_ptr<IDisplayObject> OpenWorkPage() override;
    void Draw(const CMatrix2D& parent, float parentAlpha) override;
    void DrawWorkPage(const CMatrix2D& parent, float parentAlpha) override;
    // A movie must be redrawn every frame.
    bool HasDirtyChild(bool work) override;
    // Containers pass the switch to their whole subtree.
    void SetEventEnabled(int type, bool enabled) override;

    // Every layer at the path (or, for an empty path, every layer below this one), keyed by prefix + path.
    void CollectLayers(const std::string& path, TLayerMap& out, const std::string& prefix);
    void CollectLayers(const std::string& path, TLayerMap& out) { CollectLayers(path, out, std::string()); }
    void AddTweenId(int id) { m_tweenIds.insert(id); }
    const std::set<int>& GetTweenIds() const { return m_tweenIds; }
    void StopTweens();
    void FinishTweens();
    // Suspending remembers which pages were draggable; resuming restores only those.
    void SuspendDragging(bool suspend);
    // Opens the work page and applies the block's common layer attributes to it.
    void ApplyParameters(const CScriptBlock& block);
    // The block's pixel edit on this layer's own copy of its image, or of every animation frame;
    // error stays empty on success.
    void EditPixels(std::string& error, const CScriptBlock& block);
    // The block's pixel edit on one 32-bit surface; error stays empty on success or for an unknown mode.
    void ApplyFilter(std::string& error, const std::shared_ptr<ISurface>& surface, const CScriptBlock& block);

    const std::shared_ptr<IVideoLayer>& GetAttachment() const { return m_attachment; }
    bool IsAttachmentPlaying() const { return m_attachment && m_attachment->IsPlaying(); }

    float GetStoredAlpha() const { return m_storedAlpha; }
    void SetStoredAlpha(float alpha) { m_storedAlpha = alpha; }
    bool IsOnePage() const { return m_onePage; }
    std::shared_ptr<CSurfaceManager> GetSurfaceManager() const { return m_surfaceManager; }

private:
    void ReleaseSurfaces();
    void AdvanceAttachment();

    float m_storedAlpha = 1.0f;
    std::shared_ptr<CSurfaceManager> m_surfaceManager;
    std::shared_ptr<IVideoLayer> m_attachment;
    bool m_onePage = false;
    std::set<int> m_tweenIds;
    bool m_dragSuspended[2] = {false, false};
};

} // namespace velisto
