// The text field drawn over the game: a framed box, the text with the composition underlined, and the caret.
#pragma once

#include <cstdint>
#include <memory>

#include "display/display_object.h"
#include "display/graphics_renderer.h"
#include "display/layer.h"

namespace velisto {

class CFontRenderer;
class CTextField;
class CTextLayer;

// Drawn in game coordinates, so the stage's screen fit places it over the field's rectangle at any
// window size. It draws what the field holds and follows it through the field's revision.
class CTextFieldView : public CDisplayObject {
public:
    static constexpr std::uint32_t kTextColor = 0x000000;
    static constexpr std::uint32_t kBoxColor = 0xFFFFFF;
    static constexpr std::uint32_t kFrameColor = 0x404040;

    CTextFieldView(std::shared_ptr<const CTextField> field, std::shared_ptr<CFontRenderer> glyphs,
                   std::shared_ptr<IGraphicsRenderer> renderer);
    ~CTextFieldView() override = default;

    // The field's rectangle in game coordinates.
    void SetGameRect(int left, int top, int width, int height);

    std::shared_ptr<IDisplayObject> Clone(bool copyState) const override;
    int GetDirty() const override;
    void CommitDirty() override;
    void OnProcess(const CMatrix2D& world, float alpha, int dirtyBits) override;
    void OnDraw(const CMatrix2D& world, float alpha, int dirtyBits) override;

    // What is shown: the byte offset of the first character in view and the caret's x in the box.
    std::size_t GetScrollStart() const { return m_scrollStart; }
    float GetCaretX() const { return m_caretX; }
    const std::shared_ptr<CTextLayer>& GetTextLayer() const { return m_text; }

private:
    bool IsStale() const;
    void Rebuild();
    void BuildBox();
    // Prints from the scroll start up to the caret; false when that does not fit the box.
    bool PrintUpToCaret(const std::string& before, const std::string& composition, int compositionCaret);

    std::shared_ptr<const CTextField> m_field;
    std::shared_ptr<CFontRenderer> m_glyphs;
    std::shared_ptr<IGraphicsRenderer> m_renderer;
    int m_width = 0;
    int m_height = 0;
    std::uint32_t m_builtRevision = 0;
    bool m_built = false;
    std::shared_ptr<ILayer> m_box;
    std::shared_ptr<CTextLayer> m_text;
    std::shared_ptr<ILayer> m_caret;
    std::size_t m_scrollStart = 0;
    float m_caretX = 0.0f;
};

} // namespace velisto
