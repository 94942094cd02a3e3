// The [var] operations that copy facts about the running system into variables; none changes anything else.
#pragma once

#include "tags/var_call.h"

namespace velisto {

void VarOs(CVarCall& call);
void VarScreenWidth(CVarCall& call);
void VarScreenHeight(CVarCall& call);
void VarFullScreen(CVarCall& call);
void VarMinimize(CVarCall& call);
void VarMessageLayerWidth(CVarCall& call);
void VarMessageLayerHeight(CVarCall& call);
void VarMessageTags(CVarCall& call);
void VarBacklogSize(CVarCall& call);
void VarBacklogTags(CVarCall& call);
void VarLayerInfo(CVarCall& call);
void VarSoundInfo(CVarCall& call);
// A loose file or a pack entry; with `save` on, a loose file of the save folder instead of the game's.
void VarFileExists(CVarCall& call);
void VarExeParameter(CVarCall& call);
// The outline families fontconfig knows for Japanese, each also under its vertical "@" name.
void VarFont(CVarCall& call);

} // namespace velisto
