// Script layers: pixel edits of a layer's image or animation frames, and the common attributes of its work page.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "display/animation_layer.h"
#include "display/layer_parameters.h"
#include "display/pixel_kernels.h"
#include "display/transfer_rect.h"
#include "display/velisto_layer.h"
#include "framework/engine_messages.h"
#include "framework/script_attributes.h"
#include "framework/script_block.h"

namespace velisto {

namespace {

using Byte = std::uint8_t;

constexpr const char* kNotEditable = "このレイヤーはピクセル操作できません。";
constexpr const char* kFrameWithoutSurface =
    "このアニメーションレイヤーにはサーフェイスが含まれていないフレームがあります。";
constexpr const char* kFrameNotEditable = "このアニメーションレイヤーにはピクセル操作できないフレームがあります。";
constexpr const char* kImageEconomized =
    "この画像は別のレイヤーに economize=\"1\" で読み込まれているため、使用できません。";
constexpr const char* kNot32Bit = "このサーフェイスは32ビット形式ではないため、ピクセル操作できません。";
constexpr const char* kCopyFailed = "サーフェイスの複製を作成できませんでした。";

enum EDIT_MODE { EDIT_NONE, EDIT_NEGATIVE, EDIT_GRAY, EDIT_SEPIA, EDIT_ADD, EDIT_MULTIPLY, EDIT_BLEND };

EDIT_MODE ReadMode(const CScriptBlock& block)
{
    static const struct {
        const char* name;
        EDIT_MODE mode;
    } kModes[] = {{"negative", EDIT_NEGATIVE}, {"gray", EDIT_GRAY},         {"sepia", EDIT_SEPIA},
                  {"add", EDIT_ADD},           {"multiply", EDIT_MULTIPLY}, {"blend", EDIT_BLEND}};
    const std::string mode = block.GetParameter("mode");
    for (const auto& entry : kModes)
        if (mode == entry.name) return entry.mode;
    return EDIT_NONE;
}

bool Reachable(ISurface& surface)
{
    surface.Lock();
    return surface.GetLine(0) != nullptr;
}

// op (pixel bytes B, G, R, A) on every pixel.
template <typename Op>
void EachPixel(ISurface& surface, Op op)
{
    const int width = surface.GetWidth();
    const int height = surface.GetHeight();
    for (int y = 0; y < height; ++y) {
        Byte* p = surface.GetLine(y);
        if (!p) return;
        for (int x = 0; x < width; ++x, p += 4) op(p);
    }
}

float Luma(const Byte* p) { return 0.298912f * p[2] + 0.586611f * p[1] + 0.114478f * p[0]; }

void Filter(ISurface& surface, EDIT_MODE mode, std::uint32_t color)
{
    switch (mode) {
    case EDIT_NEGATIVE:
        EachPixel(surface, [](Byte* p) {
            for (int c = 0; c < 3; ++c) p[c] = static_cast<Byte>(255 - p[c]);
        });
        break;
    case EDIT_GRAY:
        EachPixel(surface, [](Byte* p) { p[0] = p[1] = p[2] = static_cast<Byte>(static_cast<int>(Luma(p))); });
        break;
    case EDIT_SEPIA:
        EachPixel(surface, [](Byte* p) {
            const float v = Luma(p);
            p[2] = static_cast<Byte>(static_cast<int>(v * 240.0f) >> 8);
            p[1] = static_cast<Byte>(static_cast<int>(v * 200.0f) >> 8);
            p[0] = static_cast<Byte>(static_cast<int>(v * 145.0f) >> 8);
        });
        break;
    case EDIT_ADD:
        EachPixel(surface, [color](Byte* p) {
            for (int c = 0; c < 4; ++c) p[c] = static_cast<Byte>(std::min(255u, p[c] + ((color >> (8 * c)) & 0xFFu)));
        });
        break;
    case EDIT_MULTIPLY:
        EachPixel(surface, [color](Byte* p) {
            for (int c = 0; c < 3; ++c) p[c] = static_cast<Byte>((p[c] * ((color >> (8 * c)) & 0xFFu)) >> 8);
        });
        break;
    default: break;
    }
}

// Draws the block's image over the surface at (left, top); only a missing or unreadable image fails.
void BlendImage(std::string& error, CSurfaceManager* manager, ISurface& surface, const CScriptBlock& block)
{
    const std::string name = block.GetParameter("file");
    const std::shared_ptr<ISurface> image = manager ? manager->Get(name) : nullptr;
    if (!image) {
        error = messages::kLoadFailed;
        return;
    }
    // Kept alive by our pointer; handing it back at once leaves it to the cache.
    manager->Release(image.get());
    if (!Reachable(*image)) {
        error = kImageEconomized;
        return;
    }
    const TRect<int> placed(attributes::ReadInt(block, "left"), attributes::ReadInt(block, "top"), image->GetWidth(),
                            image->GetHeight());
    const TRect<int> area(0, 0, surface.GetWidth(), surface.GetHeight());
    TransferRect rect;
    ClipTransferRect(rect, placed, area, nullptr, nullptr);
    if (!rect.valid) return;
    const TPixelKernel kernel = SelectPixelKernel(surface.GetBits(), LAYER_MODE_NORMAL, image->GetBits(), true);
    if (kernel) kernel(*image, surface, rect, 255, 0);
}

// Gives the holder an image that no other layer shows, so that an edit stays its own; the surface
// is replaced by the copy when one is made. Copies first and releases after: a failed copy changes nothing.
bool MakePrivate(std::string& error, ILayer& holder, std::shared_ptr<ISurface>& surface, CSurfaceManager* manager,
                 IGraphicsRenderer* renderer)
{
    if (!manager) return false;
    if (manager->GetUseCount(surface.get()) <= 1) {
        manager->Release(surface.get());
        // Otherwise the next layer asking for this file would get the edited pixels.
        manager->RemoveCachedSurface(surface.get());
        return false;
    }
    std::shared_ptr<ISurface> copy = renderer ? renderer->CreateSurface() : std::make_shared<CSurface>();
    const auto bits = static_cast<ISurface::PIXEL_BITS>(surface->GetBits());
    if (!copy || copy->Create(surface->GetWidth(), surface->GetHeight(), bits, 0)) {
        error = kCopyFailed;
        return true;
    }
    copy->Lock();
    const auto bytes = static_cast<std::size_t>(std::min(surface->GetPitch(), copy->GetPitch()));
    for (int y = 0; y < surface->GetHeight(); ++y) {
        const Byte* from = surface->GetLine(y);
        Byte* to = copy->GetLine(y);
        if (!from || !to) {
            error = kCopyFailed;
            return true;
        }
        std::memcpy(to, from, bytes);
    }
    holder.SetSurface(copy);
    manager->Release(surface.get());
    surface = std::move(copy);
    return false;
}

// Transformed and colour-keyed images keep derived pixels, rebuilt only when told.
void MarkEdited(IDisplayObject& object)
{
    const int keyBits = object.GetLayerMode() == LAYER_MODE_COLOR_KEY ? IDisplayObject::DIRTY_COLOR_KEY : 0;
    object.AddDirty(IDisplayObject::DIRTY_APPEARANCE | keyBits);
}

// Frames in time order, up to the first that is not an image layer; frames edited before a failing
// one stay edited.
void EditFrames(CVelistoLayer& layer, const CAnimationLayer::TFrames& frames, std::string& error,
                const CScriptBlock& block)
{
    for (const auto& entry : frames) {
        const auto image = std::dynamic_pointer_cast<ILayer>(entry.second);
        if (!image) return;
        std::shared_ptr<ISurface> surface = image->GetSurface();
        if (!surface) {
            error = kFrameWithoutSurface;
            return;
        }
        if (!Reachable(*surface)) {
            error = kFrameNotEditable;
            return;
        }
        std::string frameError;
        if (!MakePrivate(frameError, *image, surface, layer.GetSurfaceManager().get(), layer.GetRenderer().get()))
            layer.ApplyFilter(frameError, surface, block);
        if (!frameError.empty()) {
            error = frameError;
            return;
        }
        MarkEdited(*image);
    }
}

} // namespace

void CVelistoLayer::ApplyParameters(const CScriptBlock& block) { ApplyLayerParameters(OpenWorkPage(), block); }

void CVelistoLayer::EditPixels(std::string& error, const CScriptBlock& block)
{
    // An open work page of an animation is a clone sharing the very same frame objects.
    if (const auto animation = std::dynamic_pointer_cast<CAnimationLayer>(GetWorkPage())) {
        EditFrames(*this, animation->GetFrames(), error, block);
        AddDirty(DIRTY_APPEARANCE);
        return;
    }
    std::shared_ptr<ISurface> surface = GetSurface();
    if (!surface) {
        error = messages::kNoSurface;
        return;
    }
    if (!Reachable(*surface)) {
        error = kNotEditable;
        return;
    }
    if (MakePrivate(error, *this, surface, m_surfaceManager.get(), GetRenderer().get())) return;
    std::string filterError;
    ApplyFilter(filterError, surface, block);
    if (filterError.empty())
        MarkEdited(*this);
    else
        error = filterError;
}

void CVelistoLayer::ApplyFilter(std::string& error, const std::shared_ptr<ISurface>& surface, const CScriptBlock& block)
{
    const EDIT_MODE mode = ReadMode(block);
    if (mode == EDIT_NONE) return;
    if (!surface) {
        error = messages::kNoSurface;
        return;
    }
    // The edits step four bytes a pixel: narrower rows would be overrun.
    if (surface->GetBytesPerPixel() != 4) {
        error = kNot32Bit;
        return;
    }
    if (!Reachable(*surface)) {
        error = kNotEditable;
        return;
    }
    if (mode == EDIT_BLEND)
        BlendImage(error, m_surfaceManager.get(), *surface, block);
    else
        Filter(*surface, mode, attributes::ParseColor(block.GetParameter("color")));
}

} // namespace velisto
