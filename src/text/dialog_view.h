// The question dialog drawn by the engine: a layer over the game picture, painted with our own glyphs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "display/graphics_renderer.h"
#include "display/layer.h"
#include "display/surface.h"
#include "framework/dialog.h"
#include "text/font.h"

namespace velisto {

class CDialogView {
public:
    // Height of the title strip drawn above the dialog's client area, less where the picture ends.
    static constexpr int kTitleHeight = 22;
    // Pixels of text the caret keeps between itself and the edge of the answer box.
    static constexpr int kCaretMargin = 4;

    // The font is made on first use; null uses the engine's default face for dialogs.
    explicit CDialogView(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CFont> font = nullptr);

    // Paints the open dialog into the layer's surface and places the layer over its client area (game
    // pixels); true on failure (no surface could be made).
    [[nodiscard]] bool Update(const CDialog& dialog, bool caretShown);
    const std::shared_ptr<ILayer>& GetLayer() const { return m_layer; }

    // Paints the dialog into a surface of its client size plus the title strip above, which starts at
    // the client area's left edge; a surface of another size is made again. The font may be null: then no text is drawn.
    static void Paint(const CDialog& dialog, bool caretShown, CFont* font, ISurface& surface);

private:
    std::shared_ptr<IGraphicsRenderer> m_renderer;
    std::shared_ptr<CFont> m_font;
    bool m_fontTried = false;
    std::shared_ptr<ILayer> m_layer;
    std::shared_ptr<ISurface> m_surface;
};

} // namespace velisto
