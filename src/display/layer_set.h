// Layer sets: the script-addressable layer node with a displayed and a work page, named children and dotted paths.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "display/display_object.h"
#include "display/graphics_renderer.h"
#include "display/layer.h"
#include "display/surface.h"

namespace velisto {

// Numeric names (digits, optionally after one leading "-"; the empty name too) come first, by value;
// the others follow byte by byte. Names of equal value are one name: "01" finds the layer "1".
struct CLayerNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

// Splits a dotted path at its first "." (the Shift-JIS scan unless the process encoding is UTF-8);
// false when the path has no ".".
bool SplitLayerPath(const std::string& path, std::string& head, std::string& rest);

class CLayerSet : public ILayer {
public:
    enum KIND { KIND_CONTAINER = 0, KIND_OBJECT = 1, KIND_LAYER = 2 };
    using TChildren = std::map<std::string, std::shared_ptr<CLayerSet>, CLayerNameLess>;

    // The display object of a container: its own transform and alpha, drawing the set's children.
    class CPropertyHolder : public CDisplayObject {
    public:
        explicit CPropertyHolder(CLayerSet* set) : m_set(set) {}
        std::shared_ptr<IDisplayObject> Clone(bool copyState) const override;
        void OnProcess(const CMatrix2D& world, float alpha, int dirtyBits) override;
        void OnDraw(const CMatrix2D& world, float alpha, int dirtyBits) override;
        void ExpandBounds(TRect<float>& bounds, const CMatrix2D& m, bool transformApplied) override;
        void CollectOutline(TOutlineList& list, const CMatrix2D& m, bool transformApplied) override;

    private:
        CLayerSet* m_set;
    };

    explicit CLayerSet(std::shared_ptr<IGraphicsRenderer> renderer);
    CLayerSet(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<IDisplayObject> object);
    CLayerSet(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<ILayer> layer);
    CLayerSet(const CLayerSet&) = delete;
    CLayerSet& operator=(const CLayerSet&) = delete;
    ~CLayerSet() override = default;

    // IDisplayObject: getters read the displayed page, setters reach the work page too while it is open.
    std::shared_ptr<IDisplayObject> Clone(bool copyState) const override;
    void Process(const CMatrix2D& parent, float parentAlpha) override;
    void Draw(const CMatrix2D& parent, float parentAlpha) override;
    float GetX() const override { return Shown().GetX(); }
    float GetY() const override { return Shown().GetY(); }
    float GetRight() const override { return Shown().GetRight(); }
    float GetBottom() const override { return Shown().GetBottom(); }
    float GetWidth() const override { return Shown().GetWidth(); }
    float GetHeight() const override { return Shown().GetHeight(); }
    float GetAlpha() const override { return Shown().GetAlpha(); }
    float GetAnchorX() const override { return Shown().GetAnchorX(); }
    float GetAnchorY() const override { return Shown().GetAnchorY(); }
    float GetXScale() const override { return Shown().GetXScale(); }
    float GetYScale() const override { return Shown().GetYScale(); }
    float GetRotation() const override { return Shown().GetRotation(); }
    bool GetReverseX() const override { return Shown().GetReverseX(); }
    bool GetReverseY() const override { return Shown().GetReverseY(); }
    const TRect<float>& GetClip() const override { return Shown().GetClip(); }
    int GetLayerMode() const override { return Shown().GetLayerMode(); }
    bool GetNegative() const override { return Shown().GetNegative(); }
    bool GetGrayscale() const override { return Shown().GetGrayscale(); }
    int GetColorMultiply() const override { return Shown().GetColorMultiply(); }
    bool IsVisible() const override { return Shown().IsVisible(); }
    int GetDirty() const override { return Shown().GetDirty(); }
    void SetX(float v) override;
    void SetY(float v) override;
    void SetAlpha(float v) override;
    void SetAnchorX(float v) override;
    void SetAnchorY(float v) override;
    void SetXScale(float v) override;
    void SetYScale(float v) override;
    void SetRotation(float degrees) override;
    void SetReverseX(bool v) override;
    void SetReverseY(bool v) override;
    void SetClip(const TRect<float>& clip) override;
    void SetLayerMode(int mode) override;
    void SetNegative(bool v) override;
    void SetGrayscale(bool v) override;
    void SetColorMultiply(int color) override;
    void SetVisible(bool v) override;
    void AddDirty(int bits) override;
    void ExpandBounds(TRect<float>& bounds, const CMatrix2D& m, bool transformApplied) override;
    void CollectOutline(TOutlineList& list, const CMatrix2D& m, bool transformApplied) override;
    void CommitDirty() override;

    // ILayer: an image-layer set forwards; a container answers for its intermediate surface and mask.
    std::shared_ptr<ISurface> GetSurface() override;
    std::shared_ptr<ISurface> GetMask() override;
    int GetColorKey() override;
    void GetRule(int& vague, int& step) override;
    int GetClickThreshold() override;
    bool IsDraggable() override;
    TRect<float> GetDragArea() override;
    THandler GetEventHandler(int type) override;
    bool IsEventEnabled(int type) override;
    void SetSurface(std::shared_ptr<ISurface> surface) override;
    void SetMask(std::shared_ptr<ISurface> mask) override;
    void SetColorKey(int rgb) override;
    void SetRule(int vague, int step) override;
    void SetClickThreshold(int threshold) override;
    void SetDraggable(bool draggable) override;
    void SetDragArea(const TRect<float>& area) override;
    void SetEventHandler(int type, THandler handler) override;
    void SetEventEnabled(int type, bool enabled) override;
    void BeginDrag() override;

    virtual void ProcessWorkPage(const CMatrix2D& parent, float parentAlpha);
    virtual void DrawWorkPage(const CMatrix2D& parent, float parentAlpha);
    virtual int GetKind() const { return m_kind; }
    virtual std::shared_ptr<IDisplayObject> GetWorkPage() { return m_pageObject[m_workPage]; }
    virtual std::shared_ptr<IDisplayObject> OpenWorkPage();
    // Looked up in the work children; empty when absent or when a non-container stands on the way.
    virtual std::shared_ptr<CLayerSet> FindByPath(const std::string& path);
    virtual TChildren& GetDisplayedChildren() { return m_children[m_displayedChildren]; }
    virtual TChildren& GetWorkChildren() { return m_children[m_workChildren]; }
    virtual bool HasDirtyChild(bool work);
    // An empty layer removes the entry; missing containers on the way are made like this set.
    virtual void SetByPath(const std::string& path, std::shared_ptr<CLayerSet> layer);
    virtual void SetIntermediateRender(bool on);
    virtual void SetIntermediateFormat(int bits);
    virtual void ExpandWorkPageBounds(TRect<float>& bounds, const CMatrix2D& m, bool transformApplied);
    virtual void CollectWorkPageOutline(TOutlineList& list, const CMatrix2D& m, bool transformApplied);
    virtual void CommitWorkPage();
    virtual void ProcessChildren(const CMatrix2D& m, float alpha);
    virtual void DrawChildren(const CMatrix2D& m, float alpha);
    virtual void ExpandChildrenBounds(TRect<float>& bounds, const CMatrix2D& m);
    virtual void CollectChildrenOutline(TOutlineList& list, const CMatrix2D& m);

    bool IsWorkPageOpen() const { return m_workPage != m_displayedPage; }
    // True when the set appears anywhere below this one, on either children page.
    bool Contains(const CLayerSet* set) const;
    std::shared_ptr<IGraphicsRenderer> GetRenderer() const { return m_renderer; }

protected:
    // The copy of every field that Clone with copyState makes.
    void CopySetState(const CLayerSet& other);
    std::shared_ptr<ILayer> PageLayer(int page) const { return m_pageLayer[page]; }
    int DisplayedPage() const { return m_displayedPage; }
    int WorkPageIndex() const { return m_workPage; }
    bool IsWorkPass() const { return m_workPass; }

private:
    enum { REDRAW_DISPLAYED = 1, REDRAW_WORK = 2 };

    const IDisplayObject& Shown() const { return *m_pageObject[m_displayedPage]; }
    // Runs f on the displayed page object and, while one is open, on the work page object.
    template <typename F>
    void EachPage(F f);
    // Runs f on the displayed image layer and the open work one; kind 2 only.
    template <typename F>
    void EachLayer(F f);
    ILayer* ShownLayer() const { return m_kind == KIND_LAYER ? m_pageLayer[m_displayedPage].get() : nullptr; }
    TChildren& OpenWorkChildren();
    TChildren& PassChildren() { return m_workPass ? GetWorkChildren() : GetDisplayedChildren(); }
    // Where a cached image sits in the set's coordinates, and the surface size it needs.
    struct TIntermediateArea {
        float x = 0.0f;
        float y = 0.0f;
        int width = 0;
        int height = 0;
        bool clipped = false; // the page's clip has an area
    };
    // Redraws the pass's cached image when stale, then draws it.
    void DrawIntermediate(const CMatrix2D& m, float alpha);
    bool IsIntermediateStale(const IDisplayObject& page, const ILayer* target, int bit);
    // True when there is nothing to draw this frame.
    bool RedrawIntermediate(const IDisplayObject& page, int bit, std::shared_ptr<ILayer>& target);
    // False when no surface can hold the area.
    bool MeasureIntermediate(const IDisplayObject& page, TIntermediateArea& area);
    // The target's surface when it fits, else a new one set on it; empty when none could be made.
    std::shared_ptr<ISurface> IntermediateSurface(ILayer& target, const TIntermediateArea& area);
    void DrawChildrenInto(ISurface& surface, const TIntermediateArea& area);
    void PlaceIntermediate(const IDisplayObject& page, ILayer& target, const TIntermediateArea& area);
    void DrawIntermediateImage(const IDisplayObject& page, ILayer& target, const CMatrix2D& m, float alpha);

    std::shared_ptr<IGraphicsRenderer> m_renderer;
    int m_kind = KIND_CONTAINER;
    std::shared_ptr<IDisplayObject> m_pageObject[2];
    std::shared_ptr<ILayer> m_pageLayer[2];
    TChildren m_children[2];
    int m_displayedPage = 0;
    int m_workPage = 0;
    int m_displayedChildren = 0;
    int m_workChildren = 0;
    std::shared_ptr<ILayer> m_intermediate;
    std::shared_ptr<ILayer> m_workIntermediate;
    int m_intermediateFormat = ISurface::PIXEL_BITS_BGRA32;
    std::shared_ptr<ISurface> m_mask;
    int m_redrawFlags = 0;
    bool m_workPass = false;
    std::vector<std::shared_ptr<CLayerSet>> m_snapshot;
};

} // namespace velisto
