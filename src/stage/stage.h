// The stage: owns the renderer and everything drawn, and runs the pointer and drawing passes over the scene.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "display/graphics_renderer.h"
#include "display/image_loaders.h"
#include "display/layer.h"
#include "display/surface_manager.h"
#include "display/velisto_layer.h"
#include "framework/geometry.h"
#include "stage/video.h"

namespace velisto {

class CWindow;
class CLinkableTextLayer;

class CStage {
public:
    enum TRANSITION { TRANSITION_NONE = 0, TRANSITION_FADE = 1, TRANSITION_RULE = 2 };

    struct CMessageLayerEntry {
        std::shared_ptr<CLinkableTextLayer> layer;
        bool inTree = false;
    };
    using TMessageLayers = std::map<std::string, CMessageLayerEntry>;
    using TUiElements = std::map<std::string, std::shared_ptr<IDisplayObject>>;

    // A renderer given here is used as it is (tests); otherwise one is chosen and bound to the window.
    explicit CStage(CWindow& window, std::shared_ptr<IGraphicsRenderer> renderer = nullptr);
    ~CStage();
    CStage(const CStage&) = delete;
    CStage& operator=(const CStage&) = delete;

    // The pointer pass: layers raise their events. Nothing happens during a transition.
    void Update();
    // The drawing pass and the present.
    void Render();
    // The next Render draws and presents even when nothing changed: the window lost or resized its picture.
    void RequestFrame() { m_frameRequested = true; }

    // Makes the named message layer current, creating it on first use; place > 0 puts it into the layer
    // tree, place < 0 takes it out, 0 keeps it where it is.
    void SetMessageLayer(const std::string& name, int place);
    // Empty when there is no such message layer.
    std::shared_ptr<CLinkableTextLayer> GetMessageLayer(const std::string& name) const;
    const std::shared_ptr<CLinkableTextLayer>& GetCurrentMessageLayer() const { return m_currentMessageLayer; }
    const TMessageLayers& GetMessageLayers() const { return m_messageLayers; }
    // The entry of a message layer moves to another name (the layer tree moved it); one there before is dropped.
    void RenameMessageLayer(const std::string& from, const std::string& to);
    std::map<std::string, std::set<int>>& GetMessageLayerTweens() { return m_messageLayerTweens; }
    // A new game: a new root, message layers dropped with their tweens, UI elements gone.
    void ResetLayers();

    // Appends the full path of every layer the removal takes away; they stay shown until the next commit.
    void RemoveLayer(const std::string& path, std::vector<std::string>* removed);
    // Message layers that stood at the removed paths are out of the tree: the stage draws them from now on.
    void OnLayersRemoved(const std::vector<std::string>& paths);
    // A script layer by dotted path under the root (work children); empty when absent.
    std::shared_ptr<CVelistoLayer> FindByPath(const std::string& path) const;
    void SuspendDragging(bool suspend) { m_root->SuspendDragging(suspend); }

    void OnResize();
    void UpdateScreenFit();
    void SetRuleStep(int step) { m_ruleStep = step; }
    // Starts a cross-fade; the caller tweens the transition layer's alpha from 0 to 1.
    void BeginFade();
    // Starts a rule transition with an 8-bit rule image; the caller tweens SetRuleStep up to vague + 255.
    void BeginRule(const std::shared_ptr<ISurface>& rule, int vague);
    void EndTransition();
    // Draws the scene as it stands (unless the screen shows it already) and reads the screen back.
    void CaptureScreen();
    // The last capture scaled to the size, bars left out; empty before any capture.
    std::shared_ptr<CSurface> TakeSnapshot(int width, int height);

    const std::shared_ptr<IGraphicsRenderer>& GetRenderer() const { return m_renderer; }
    // Why the GPU renderer could not start, the software one drawing instead; empty when it started or the
    // software renderer was asked for.
    const std::string& GetRendererFallback() const { return m_rendererFallback; }
    const std::shared_ptr<CVelistoPackFileFactory>& GetFileFactory() const { return m_fileFactory; }
    const std::shared_ptr<CImageLoaders>& GetImageLoaders() const { return m_imageLoaders; }
    const std::shared_ptr<CSurfaceManager>& GetSurfaceManager() const { return m_surfaceManager; }
    const std::shared_ptr<CVelistoLayer>& GetRoot() const { return m_root; }
    const std::shared_ptr<ILayer>& GetTransitionLayer() const { return m_transitionLayer; }
    const std::shared_ptr<ISurface>& GetRuleSurface() const { return m_ruleSurface; }
    TUiElements& GetUiElements() { return m_uiElements; }
    void SetAvoidOverlay(std::shared_ptr<IDisplayObject> overlay)
    {
        m_avoidOverlay = std::move(overlay);
        m_frameRequested = true;
    }
    const std::shared_ptr<IDisplayObject>& GetAvoidOverlay() const { return m_avoidOverlay; }
    // The text field over the game, above the message layers and below the avoid screen; null when none.
    void SetTextFieldOverlay(std::shared_ptr<IDisplayObject> overlay)
    {
        m_textFieldOverlay = std::move(overlay);
        m_frameRequested = true;
    }
    const std::shared_ptr<IDisplayObject>& GetTextFieldOverlay() const { return m_textFieldOverlay; }
    // Drawn over everything of the game, the avoid screen included; null removes it.
    void SetDialogOverlay(std::shared_ptr<IDisplayObject> overlay)
    {
        m_dialogOverlay = std::move(overlay);
        m_frameRequested = true;
        // Nothing in the scene changed, yet the next frame must show the change even when saving power.
        if (m_powerSaving == 1) m_powerSaving = 2;
    }
    const std::shared_ptr<IDisplayObject>& GetDialogOverlay() const { return m_dialogOverlay; }
    CVideo& GetVideo() { return *m_video; }

    int GetTransitionState() const { return m_transitionState; }
    int GetRuleStep() const { return m_ruleStep; }
    int GetPowerSaving() const { return m_powerSaving; }
    void SetPowerSaving(int value) { m_powerSaving = value; }
    bool IsSoftware() const { return m_software; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    float GetScale() const { return m_scale; }
    float GetOffsetX() const { return m_offsetX; }
    float GetOffsetY() const { return m_offsetY; }
    const CMatrix2D& GetScreenMatrix() const { return m_screenMatrix; }
    // Where the logical screen lies in the renderer's pixels: left and top are the side-bar margins,
    // the size is the renderer's less twice those margins.
    TRect<float> GetGameArea() const;
    const std::shared_ptr<ILayer>& GetSideLayer(int index) const { return index == 0 ? m_sideLayer1 : m_sideLayer2; }
    const std::shared_ptr<CSurface>& GetCaptureSurface() const { return m_captureSurface; }

private:
    void ChooseRenderer(std::shared_ptr<IGraphicsRenderer> renderer);
    bool NeedsFrame() const;
    // Wider than NeedsFrame: false only when the frame would repeat the picture on the screen.
    bool PictureMayChange() const;
    void DrawScene();
    void DrawTransition();
    void StopMessageLayerTweens();
    void PutMessageLayerInTree(const std::string& name, const std::shared_ptr<CLinkableTextLayer>& layer);
    void LeaveTree(CMessageLayerEntry& entry);

    CWindow& m_window;
    std::shared_ptr<CVelistoPackFileFactory> m_fileFactory;
    std::shared_ptr<CImageLoaders> m_imageLoaders;
    std::shared_ptr<CSurfaceManager> m_surfaceManager;
    std::shared_ptr<CVelistoLayer> m_root;
    std::shared_ptr<ILayer> m_transitionLayer;
    std::shared_ptr<ISurface> m_ruleSurface;
    int m_transitionState = TRANSITION_NONE;
    int m_ruleStep = 0;
    int m_ruleVague = 32;
    bool m_captureNeeded = true;
    float m_scale = 1.0f;
    float m_offsetX = 0.0f;
    float m_offsetY = 0.0f;
    TMessageLayers m_messageLayers;
    std::map<std::string, std::set<int>> m_messageLayerTweens;
    std::shared_ptr<CLinkableTextLayer> m_currentMessageLayer;
    TUiElements m_uiElements;
    std::shared_ptr<IDisplayObject> m_avoidOverlay;
    std::shared_ptr<IDisplayObject> m_textFieldOverlay;
    std::shared_ptr<IDisplayObject> m_dialogOverlay;
    int m_powerSaving = 0;
    bool m_frameRequested = true;
    std::size_t m_drawnUiElements = 0;
    std::unique_ptr<CVideo> m_video;
    // A movie picture is on the screen: the scene is drawn whole again once the movie is over.
    bool m_videoOnScreen = false;
    bool m_software = false;
    std::shared_ptr<IGraphicsRenderer> m_renderer;
    std::string m_rendererFallback;
    int m_width = 0;
    int m_height = 0;
    bool m_sideCut = false;
    std::shared_ptr<ILayer> m_sideLayer1;
    std::shared_ptr<ILayer> m_sideLayer2;
    std::shared_ptr<ISurface> m_sideSurface;
    std::shared_ptr<CSurface> m_sidePicture;
    int m_clearFrames = 2;
    CMatrix2D m_screenMatrix;
    CMatrix2D m_windowMatrix;
    std::shared_ptr<CSurface> m_captureSurface;
    float m_captureOffsetX = 0.0f;
    float m_captureOffsetY = 0.0f;
};

} // namespace velisto
