// Layer tags: creating, removing, renaming, setting properties and events of, dragging, editing and saving script layers.
#include "tags/layer_tags.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/save_data.h"
#include "display/gpu_renderer.h"
#include "display/layer_parameters.h"
#include "framework/engine_messages.h"
#include "framework/string_util.h"
#include "stage/stage.h"
#include "tags/tag_args.h"
#include "text/linkable_text_layer.h"

namespace velisto {

namespace {

// The position of a name in this array is the event type number passed to the layer.
constexpr const char* kEventTypes[] = {"click", "rollover", "rollout", "dragin", "drag", "dragout"};
enum EVENT_MODE { MODE_INIT, MODE_RESET, MODE_ENABLE, MODE_DISABLE, MODE_NONE };

// Returns -1 for an unknown name, and TagLyEvent then ignores the tag.
int FindEventType(const std::string& name)
{
    for (int i = 0; i < ILayer::EVENT_COUNT; ++i)
        if (name == kEventTypes[i]) return i;
    return -1;
}

// Any other text, the empty string included, gives MODE_NONE, which makes TagLyEvent do nothing.
EVENT_MODE FindEventMode(const std::string& name)
{
    if (name == "init") return MODE_INIT;
    if (name == "reset") return MODE_RESET;
    if (name == "enable") return MODE_ENABLE;
    if (name == "disable") return MODE_DISABLE;
    return MODE_NONE;
}

// Builds a width×height surface filled with the block's color. An opaque color text picks the
// format without alpha. Returns null when the surface cannot be made or Create returns nonzero.
std::shared_ptr<ISurface> MakeSolidSurface(IGraphicsRenderer& renderer, const CScriptBlock& block)
{
    const std::string colorText = block.GetParameter("color");
    const bool opaque = attributes::IsOpaqueColorText(colorText);
    const std::uint32_t color = attributes::ParseColor(colorText);
    auto surface = renderer.CreateSurface();
    // The choice of format follows only from whether the color text is opaque; the color value is
    // filled either way.
    const auto bits = opaque ? ISurface::PIXEL_BITS_BGRX32 : ISurface::PIXEL_BITS_BGRA32;
    if (!surface || surface->Create(tags::ReadInt(block, "width"), tags::ReadInt(block, "height"), bits, 0))
        return nullptr;
    surface->Lock();
    surface->Fill(static_cast<int>(color));
    surface->PadEdges();
    return surface;
}

// Gives a new mask to a layer and settles the surface manager's use counts: the layer keeps one
// reference to what it holds afterwards, whether it took the new mask or refused it.
void ReplaceMask(CSurfaceManager& manager, ILayer& layer, const std::shared_ptr<ISurface>& mask)
{
    const std::shared_ptr<ISurface> before = layer.GetMask();
    layer.SetMask(mask);
    // The layer took the new mask, so the reference to the mask it held before is given back. If
    // it refused, the new mask's reference is given back instead and the old mask stays counted.
    if (layer.GetMask() == mask) {
        if (before) manager.Release(before.get());
    } else if (mask) {
        manager.Release(mask.get());
    }
}

// The parent path of a dotted path ("" for a top-level name). "." is never a trail byte of the
// script encodings, so the last one found is a separator.
std::string ParentPath(const std::string& path)
{
    // For example, "a.b.c" gives "a.b", and "a" gives "".
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(0, dot);
}

// Takes the layer at the path out of the tree, collecting its path and those of its descendants.
void RemoveFromTree(CStage& stage, const std::string& path, std::vector<std::string>& removed)
{
    // A named path is removed together with its descendants, and the stage fills `removed` with
    // every path it took.
    if (!path.empty()) {
        stage.RemoveLayer(path, &removed);
        return;
    }
    // The stage collects every layer for an empty path; here it names one child called "".
    if (!stage.FindByPath(path)) return;
    // The list is filled here so an empty id still reports the one removed path.
    stage.RemoveLayer(path, nullptr);
    removed.push_back(path);
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

CLayerTags::CLayerTags(CTagContext& context, TMoveMessageLayer moveMessageLayer)
    : m_context(context), m_moveMessageLayer(std::move(moveMessageLayer))
{}

void CLayerTags::Register(CTagTable& table)
{
    // [animedel] shares [lydel]'s handler, so both remove the layer, its descendants and their
    // records.
    table.Add("lyc", *this, &CLayerTags::TagLyc);
    table.Add("lydel", *this, &CLayerTags::TagLyDel);
    table.Add("animedel", *this, &CLayerTags::TagLyDel);
    table.Add("lyrename", *this, &CLayerTags::TagLyRename);
    table.Add("lyprop", *this, &CLayerTags::TagLyProp);
    table.Add("lyevent", *this, &CLayerTags::TagLyEvent);
    table.Add("lydrag", *this, &CLayerTags::TagLyDrag);
    table.Add("lyedit", *this, &CLayerTags::TagLyEdit);
    table.Add("lysave", *this, &CLayerTags::TagLySave);
    table.Add("takess", *this, &CLayerTags::TagTakeSs);
    table.Add("savess", *this, &CLayerTags::TagSaveSs);
}

void CLayerTags::TagLyc(CScriptBlock& block, bool replay)
{
    CStage& stage = m_context.GetStage();
    const std::string id = block.GetParameter("id");
    const auto& renderer = stage.GetRenderer();
    const auto& manager = stage.GetSurfaceManager();
    std::shared_ptr<ILayer> image;
    // During a fast-forward no file is loaded; an empty layer keeps the tree's shape until the
    // reload.
    if (tags::IsFastForwarding(m_context.GetDebugSkipTarget())) {
        // A placeholder: the records rebuild the real image once the fast-forward reloads.
        image = renderer->CreateLayer();
    } else {
        std::shared_ptr<ISurface> surface = manager->Get(block.GetParameter("file"));
        // A missing file can fall back to a solid image, but only when width, height and color are
        // all given.
        if (!surface) {
            if (block.HasParameter("width") && block.HasParameter("height") && block.HasParameter("color"))
                surface = MakeSolidSurface(*renderer, block);
            if (!surface) {
                m_context.ScriptError(1, block, "%s", messages::kLoadFailed);
                return;
            }
        }
        std::shared_ptr<ISurface> mask;
        if (block.HasParameter("mask")) {
            mask = manager->Get(block.GetParameter("mask"));
            // A mask must be one 8-bit alpha channel. On refusal, the surfaces this tag took from
            // the manager are released so their use counts stay balanced.
            if (!mask || mask->GetBits() != ISurface::PIXEL_BITS_A8) {
                if (mask) manager->Release(mask.get());
                manager->Release(surface.get());
                m_context.ScriptError(1, block, "%s", messages::kLoadFailed);
                return;
            }
        }
        image = renderer->CreateLayer();
        image->SetSurface(surface);
        if (mask) ReplaceMask(*manager, *image, mask);
        // The anchor sits at the image's center: a 640×480 image gets 320, 240.
        image->SetAnchorX(image->GetWidth() / 2.0f);
        image->SetAnchorY(image->GetHeight() / 2.0f);
    }
    // Whatever stood at the id is removed first, records included; storing the new record before
    // this would let the deletion erase it.
    DeleteLayer(id, replay);
    stage.GetRoot()->SetByPath(id, std::make_shared<CVelistoLayer>(renderer, manager, image));
    // The new layer's records become exactly this block, replacing anything left under the name.
    if (!replay) m_context.GetSaveData().GetLayerRecords()[id] = CSaveData::TBlockList{block};
}

void CLayerTags::TagLyDel(CScriptBlock& block, bool replay) { DeleteLayer(block.GetParameter("id"), replay); }

void CLayerTags::DeleteLayer(const std::string& id, bool replay)
{
    CStage& stage = m_context.GetStage();
    std::vector<std::string> removed;
    // The removed paths are collected before the stage is told about them, so it learns the full
    // list even in a replay. Records are only touched outside a replay.
    RemoveFromTree(stage, id, removed);
    stage.OnLayersRemoved(removed);
    if (replay) return;
    for (const std::string& path : removed) m_context.GetSaveData().GetLayerRecords().erase(path);
}

void CLayerTags::TagLyRename(CScriptBlock& block, bool replay)
{
    CStage& stage = m_context.GetStage();
    const std::string from = block.GetParameter("id");
    const std::string to = block.GetParameter("to");
    const std::shared_ptr<CVelistoLayer> layer = stage.FindByPath(from);
    if (!layer) {
        m_context.ScriptError(1, block, "%s", messages::kLayerMissing);
        return;
    }
    // Renaming a layer to its own name changes nothing.
    if (to == from) return;
    // A layer cannot hold itself, and a name under a missing parent would make containers out of nothing.
    const std::string parentPath = ParentPath(to);
    const auto parent = parentPath.empty() ? stage.GetRoot() : stage.FindByPath(parentPath);
    // The target must be nonempty, must not lie under the layer itself, and its parent must be an
    // existing container. For example, "a" to "a.b" is refused, and "b.c" needs a container "b".
    if (to.empty() || StartsWith(to, from + ".") || !parent || parent->GetKind() != CLayerSet::KIND_CONTAINER) {
        m_context.ScriptError(1, block, "%s", messages::kBadParameter);
        return;
    }
    std::vector<std::string> moved;
    // The layer leaves the tree first, so the deletion at the new name cannot take it along.
    RemoveFromTree(stage, from, moved);
    // Whatever stood at the new name goes, records and all, as [lydel] would take it.
    DeleteLayer(to, replay);
    stage.GetRoot()->SetByPath(to, layer);
    if (replay) return;

    // Through names no script can write, so an old name that equals a new one is never overwritten.
    struct CRename {
        std::string temporary;
        std::string to;
        bool messageLayer;
    };
    std::vector<CRename> renames;
    // Each moved path is handled in two passes: first to a temporary name, then to its final name.
    // The second moved path, for example, passes through "\x0Brename.1". Paths with no records
    // that are not message layers in the tree are skipped.
    for (const std::string& path : moved) {
        const auto entry = stage.GetMessageLayers().find(path);
        const bool messageLayer = entry != stage.GetMessageLayers().end() && entry->second.inTree;
        if (m_context.GetSaveData().GetLayerRecordCount(path) == 0 && !messageLayer) continue;
        const std::string temporary = "\x0B"
                                      "rename." +
            std::to_string(renames.size());
        MoveLayerState(path, temporary);
        if (messageLayer) m_moveMessageLayer(path, temporary);
        // The new name keeps the path below the old one: from "a" to "z", the path "a.b" becomes
        // "z.b".
        renames.push_back({temporary, to + path.substr(from.size()), messageLayer});
    }
    for (const CRename& rename : renames) {
        MoveLayerState(rename.temporary, rename.to);
        if (rename.messageLayer) m_moveMessageLayer(rename.temporary, rename.to);
        const auto records = m_context.GetSaveData().GetLayerRecords().find(rename.to);
        if (records == m_context.GetSaveData().GetLayerRecords().end()) continue;
        // The stored blocks now name the new path, so a replay recreates them there.
        for (CScriptBlock& record : records->second) record.SetParameter("id", rename.to);
    }
}

void CLayerTags::MoveLayerState(const std::string& from, const std::string& to)
{
    // Records come first, then each map keyed by layer name moves its entry from one name to the
    // other.
    m_context.GetSaveData().MoveRecords(from, to);
    const auto move = [&](auto& map) { tags::MoveEntry(map, from, to); };
    // The page records and the settings waiting for the page end belong to the name as well.
    move(m_context.GetSaveData().GetPrintRecords());
    move(m_context.GetSaveData().GetPendingProhibitRecords());
    move(m_context.GetSaveData().GetPendingLineSettingRecords());
    move(m_context.GetSaveData().GetPendingWordPartsRecords());
    move(m_context.GetStage().GetMessageLayerTweens());
}

void CLayerTags::TagLyProp(CScriptBlock& block, bool replay)
{
    CStage& stage = m_context.GetStage();
    const std::string id = block.GetParameter("id");
    std::shared_ptr<CVelistoLayer> layer = stage.FindByPath(id);
    // The root id addresses the tree's root, but only when no layer is actually called that.
    if (!layer && id == tags::kRootLayerId) layer = stage.GetRoot();
    if (!layer) {
        // An id starting with the message-layer prefix names a message layer by the rest of the
        // id. It takes only the shared layer parameters.
        const auto message =
            !id.empty() && id[0] == tags::kMessageLayerPrefix ? stage.GetMessageLayer(id.substr(1)) : nullptr;
        if (!message) {
            m_context.ScriptError(1, block, "%s", messages::kLayerMissing);
            return;
        }
        ApplyLayerParameters(message, block);
        if (!replay) m_context.GetSaveData().AddLayerRecord(block);
        return;
    }
    layer->ApplyParameters(block);
    if (block.HasParameter("clickablethreshold")) layer->SetClickThreshold(tags::ReadInt(block, "clickablethreshold"));
    if (block.HasParameter("draggable")) layer->SetDraggable(tags::ReadFlag(block, "draggable", true));
    if (block.HasParameter("dragarea")) {
        std::vector<std::string> parts;
        SplitStringEscaped(block.GetParameter("dragarea"), parts, ",", "\\", m_context.GetScriptEncoding());
        // `dragarea` is four inclusive edges x1,y1,x2,y2. For example, "10,20,109,69" gives the
        // rect 10,20 of size 100×50. Any other count of parts is ignored.
        if (parts.size() == 4) {
            float v[4];
            for (int i = 0; i < 4; ++i)
                v[i] = static_cast<float>(attributes::ParseReal(parts[static_cast<std::size_t>(i)]));
            layer->SetDragArea(TRect<float>(v[0], v[1], v[2] - v[0] + 1.0f, v[3] - v[1] + 1.0f));
        }
    }
    if (block.HasParameter("intermediate_render")) {
        const std::string mode = block.GetParameter("intermediate_render");
        // "0" turns the intermediate image off. "1" and "2" also pick its format, and any other
        // value turns it on with the format unchanged.
        layer->SetIntermediateRender(mode != "0");
        if (mode == "1") layer->SetIntermediateFormat(ISurface::PIXEL_BITS_BGRA32);
        if (mode == "2") layer->SetIntermediateFormat(ISurface::PIXEL_BITS_BGRX32);
    }
    if (block.HasParameter("intermediate_render_mask")) {
        const auto& manager = stage.GetSurfaceManager();
        // The mask file may fail to load, and then ReplaceMask is handed null.
        ReplaceMask(*manager, *layer, manager->Get(block.GetParameter("intermediate_render_mask")));
    }
    if (block.HasParameter("alpha")) layer->SetStoredAlpha(tags::ToOpacity(tags::ReadReal(block, "alpha")));
    if (!replay) m_context.GetSaveData().AddLayerRecord(block);
}

void CLayerTags::TagLyEvent(CScriptBlock& block, bool replay)
{
    const std::string id = block.GetParameter("id");
    const std::shared_ptr<CVelistoLayer> layer = m_context.GetStage().FindByPath(id);
    const std::string typeName = block.GetParameter("type");
    const int type = FindEventType(typeName);
    const EVENT_MODE mode = FindEventMode(block.GetParameter("mode"));
    // A missing layer, unknown type or unknown mode ends the tag without any report.
    if (!layer || type < 0 || mode == MODE_NONE) return;
    const bool isImage = layer->GetKind() == CLayerSet::KIND_LAYER;
    const std::map<std::string, std::string> sameType{{"type", typeName}};
    switch (mode) {
    case MODE_INIT: {
        // Only click and rollover are limited to one per frame, unless they let the pointer through.
        const bool repeat = type >= ILayer::EVENT_ROLLOUT || tags::ReadFlag(block, "penetration", false);
        // The handler holds a copy of the block and is guarded by the context's lifetime, so an
        // event after the context ends runs nothing.
        layer->SetEventHandler(type, m_context.GetLifetime().Guard([this, type, repeat, handler = block] {
            m_context.RaiseEvent(type, repeat, handler);
        }));
        if (isImage) layer->SetEventEnabled(type, true);
        if (replay) return;
        // Earlier [lyevent] records of the same type are dropped before this one is appended, so
        // each type keeps one handler record.
        m_context.GetSaveData().RemoveLayerRecords(id, "lyevent", true, sameType);
        m_context.GetSaveData().AppendLayerRecord(id, block);
        break;
    }
    case MODE_RESET:
        // An empty handler replaces the old one, and the type's records are cleared, so a reload
        // leaves no handler.
        layer->SetEventHandler(type, [] {});
        if (isImage) layer->SetEventEnabled(type, true);
        if (!replay) m_context.GetSaveData().RemoveLayerRecords(id, "lyevent", true, sameType);
        break;
    case MODE_ENABLE:
        layer->SetEventEnabled(type, true);
        if (!replay)
            m_context.GetSaveData().RemoveLayerRecords(id, "lyevent", true, {{"type", typeName}, {"mode", "disable"}});
        break;
    case MODE_DISABLE:
        layer->SetEventEnabled(type, false);
        // The disable is merged with any record matching on mode and type, so repeated disables
        // keep one record.
        if (!replay) m_context.GetSaveData().MergeLayerRecord(block, true, {"mode", "type"});
        break;
    case MODE_NONE: break;
    }
}

void CLayerTags::TagLyDrag(CScriptBlock& block, bool)
{
    const std::shared_ptr<CVelistoLayer> layer = m_context.GetStage().FindByPath(block.GetParameter("id"));
    if (!layer) {
        m_context.ScriptError(1, block, "%s", messages::kLayerMissing);
        return;
    }
    layer->BeginDrag();
}

void CLayerTags::TagLyEdit(CScriptBlock& block, bool replay)
{
    const std::string id = block.GetParameter("id");
    const std::shared_ptr<CVelistoLayer> layer = m_context.GetStage().FindByPath(id);
    if (!layer) {
        m_context.ScriptError(1, block, "%s", messages::kLayerMissing);
        return;
    }
    std::string error;
    layer->EditPixels(error, block);
    if (!error.empty()) m_context.ScriptError(1, block, "%s", error.c_str());
    // A fast-forward keeps the edit, which the reload after it applies to the real image.
    const bool keep = error.empty() || tags::IsFastForwarding(m_context.GetDebugSkipTarget());
    if (keep && !replay) m_context.GetSaveData().AppendLayerRecord(id, block);
}

void CLayerTags::TagLySave(CScriptBlock& block, bool)
{
    const std::shared_ptr<CVelistoLayer> layer = m_context.GetStage().FindByPath(block.GetParameter("id"));
    if (!layer) {
        m_context.ScriptError(1, block, "%s", messages::kLayerMissing);
        return;
    }
    // An intermediate image drawn by the GPU renderer lives in a texture: its pixels are read back first.
    const std::shared_ptr<ISurface> surface = ReadableSurface(layer->GetSurface());
    if (!surface) {
        m_context.ScriptError(1, block, "%s", messages::kNoSurface);
        return;
    }
    (void)SaveSurfaceAsPng(block, *surface);
}

} // namespace velisto
