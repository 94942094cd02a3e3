// Image layers: one surface shown as a display object, with mask and rule, colour key, pointer events and dragging.
#pragma once

#include <array>
#include <memory>

#include <boost/function.hpp>

#include "display/display_object.h"
#include "display/graphics_renderer.h"
#include "display/surface.h"
#include "framework/geometry.h"

namespace velisto {

class CInputBase;

class ILayer : public virtual IDisplayObject {
public:
    enum EVENT_TYPE {
        EVENT_CLICK = 0,
        EVENT_ROLLOVER = 1,
        EVENT_ROLLOUT = 2,
        EVENT_DRAGIN = 3,
        EVENT_DRAG = 4,
        EVENT_DRAGOUT = 5,
        EVENT_COUNT = 6,
    };
    using THandler = boost::function<void()>;

    virtual std::shared_ptr<ISurface> GetSurface() = 0;
    virtual std::shared_ptr<ISurface> GetMask() = 0;
    virtual int GetColorKey() = 0;
    virtual void GetRule(int& vague, int& step) = 0;
    virtual int GetClickThreshold() = 0;
    virtual bool IsDraggable() = 0;
    virtual TRect<float> GetDragArea() = 0;
    virtual THandler GetEventHandler(int type) = 0;
    virtual bool IsEventEnabled(int type) = 0;
    virtual void SetSurface(std::shared_ptr<ISurface> surface) = 0;
    // Taken only as a surface of the image's size over a 32-bit image, in a format the layer's renderer reads
    // masks in (A8 always); anything else is ignored.
    virtual void SetMask(std::shared_ptr<ISurface> mask) = 0;
    virtual void SetColorKey(int rgb) = 0;
    virtual void SetRule(int vague, int step) = 0;
    virtual void SetClickThreshold(int threshold) = 0;
    virtual void SetDraggable(bool draggable) = 0;
    virtual void SetDragArea(const TRect<float>& area) = 0;
    virtual void SetEventHandler(int type, THandler handler) = 0;
    virtual void SetEventEnabled(int type, bool enabled) = 0;
    virtual void BeginDrag() = 0;
};

// Where a layer's image lands under a transform, by the software layer's rules, which the GPU renderer
// follows too: the image's size as the clip leaves it, the texels the clip leaves (last ones included), and
// the target pixels in which the centres of its corner texels fall (rounded down).
struct SLayerExtent {
    float width = 0.0f, height = 0.0f;
    bool hasClip = false;
    TRect<int> readable;
    TRect<int> destination;
};
SLayerExtent LayerExtent(int imageWidth, int imageHeight, const TRect<float>& clip, const CMatrix2D& world);

// A transform that neither scales, turns nor shears.
inline bool IsLinearIdentity(const CMatrix2D& m) { return m.a == 1.0f && m.b == 0.0f && m.c == 0.0f && m.d == 1.0f; }

class CLayer : public ILayer, public CDisplayObject, public std::enable_shared_from_this<CLayer> {
public:
    explicit CLayer(std::shared_ptr<IGraphicsRenderer> renderer);

    std::shared_ptr<ISurface> GetSurface() override { return m_surface; }
    std::shared_ptr<ISurface> GetMask() override { return m_mask; }
    int GetColorKey() override { return m_colorKey; }
    void GetRule(int& vague, int& step) override;
    int GetClickThreshold() override { return m_clickThreshold; }
    bool IsDraggable() override { return m_draggable; }
    TRect<float> GetDragArea() override { return m_dragArea; }
    THandler GetEventHandler(int type) override;
    bool IsEventEnabled(int type) override;
    void SetSurface(std::shared_ptr<ISurface> surface) override;
    void SetMask(std::shared_ptr<ISurface> mask) override;
    void SetColorKey(int rgb) override;
    void SetRule(int vague, int step) override;
    void SetClickThreshold(int threshold) override { m_clickThreshold = threshold; }
    void SetDraggable(bool draggable) override { m_draggable = draggable; }
    void SetDragArea(const TRect<float>& area) override { m_dragArea = area; }
    void SetEventHandler(int type, THandler handler) override;
    void SetEventEnabled(int type, bool enabled) override;
    void BeginDrag() override;

    virtual std::shared_ptr<ISurface> GetWorkSurface() { return m_work; }
    virtual void SetRolloutHandler(THandler handler);
    virtual bool HitTest();
    virtual void DrawTransformed(const CMatrix2D& world, int dirtyBits, bool filter);
    virtual void BuildRuleAlpha();

    std::shared_ptr<IDisplayObject> Clone(bool copyState) const override;
    float GetWidth() const override;
    float GetHeight() const override;
    float GetRight() const override;
    float GetBottom() const override;
    void RecomputeWorld() override;
    void OnProcess(const CMatrix2D& world, float alpha, int dirtyBits) override;
    void OnDraw(const CMatrix2D& world, float alpha, int dirtyBits) override;

    void CopyFrom(const CLayer& other);
    // The mask formats this layer draws with: the software renderer reads 8-bit masks only.
    virtual bool TakesMaskBits(int bits) const { return bits == ISurface::PIXEL_BITS_A8; }
    // The input events are read from; null (the default) follows the process-wide current input.
    void SetInput(CInputBase* input) { m_input = input; }
    const TRect<int>& GetDestRect() const { return m_destRect; }
    std::shared_ptr<ISurface> GetRuleAlpha() const { return m_ruleAlpha; }

private:
    CInputBase* Input() const;
    bool Armed(int type) const { return m_enabled[type] && !m_handlers[type].empty(); }
    // Runs over a copy of the handler while the layer is kept alive: handlers may replace it or drop the layer.
    void Raise(int type);
    // Resampling of the surface into the work surface (the per-pixel path of DrawTransformed).
    void Resample(ISurface& work, int left, int top, const TRect<int>& readable, bool filter);
    ISurface* MaskSource() const;

    std::shared_ptr<IGraphicsRenderer> m_renderer;
    CInputBase* m_input = nullptr;
    std::shared_ptr<ISurface> m_surface;
    std::shared_ptr<ISurface> m_mask;
    std::shared_ptr<ISurface> m_ruleAlpha;
    int m_colorKey = 0;
    int m_ruleVague = -1;
    int m_ruleStep = 0;
    int m_clickThreshold = 0;
    bool m_draggable = false;
    TRect<float> m_dragArea;
    std::array<THandler, EVENT_COUNT> m_handlers;
    std::array<bool, EVENT_COUNT> m_enabled{{true, true, true, true, true, true}};
    bool m_hovered = false;
    TPoint<float> m_dragStartPointer{-1.0f, -1.0f};
    TPoint<float> m_dragStartPosition{0.0f, 0.0f};
    CMatrix2D m_inverseWorld;
    TRect<int> m_destRect;
    std::shared_ptr<ISurface> m_work;
    // Our own resampling buffer, kept across rebuilds; m_work points at it or at the surface.
    std::shared_ptr<CSurface> m_workBuffer;
    bool m_transformChanged = false;
    bool m_workClipped = false;
    // Every pixel of the resampled work has alpha: an image without alpha draws it whole, not run by run.
    bool m_workCovered = false;
};

} // namespace velisto
