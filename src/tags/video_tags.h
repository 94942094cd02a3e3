// [video]: a full-screen movie that the interpreter waits for, or a movie in a layer; and the end of the
// full-screen movie.
#pragma once

#include <cstdint>

#include "core/tag_context.h"
#include "core/tag_table.h"
#include "framework/script_block.h"

namespace velisto {

class CEventTags;
class CLayerTags;
class CVelistoKeyConfig;

class CVideoTags : public CTagFamily {
public:
    // A layer movie takes the place of whatever stood at its path, which the layer family deletes first; the end
    // of the full-screen movie raises the event family's registration.
    CVideoTags(CTagContext& context, CLayerTags& layers, CEventTags& events);

    void Register(CTagTable& table) override;
    // The skip mode stays.
    void Restart() override {}

    // The wait for the full-screen movie, once a frame: it ends with the movie, or when the player skips it as
    // the movie's skip mode allows.
    void UpdateWait(CVelistoKeyConfig& keys);

private:
    void TagVideo(CScriptBlock& block, bool replay);
    // The two forms of [video]; TagVideo chooses. True when the full-screen movie did not start.
    bool PlayVideoFullScreen(const CScriptBlock& block);
    void PlayVideoInLayer(CScriptBlock& block, bool replay);
    // The wait for the full-screen movie is over: the movie ended, broke off or was skipped.
    void OnFullScreenVideoEnd();

    CTagContext& m_context;
    CLayerTags& m_layers;
    CEventTags& m_events;
    // How the player may skip the full-screen movie: 1 by the advance action or a skip mode, 2 by the video
    // skip action, otherwise not at all.
    std::int32_t m_skipMode = 1;
};

} // namespace velisto
