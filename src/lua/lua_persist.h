// Lua value persistence offered to scripts: the global table "pluto" with persist and unpersist.
#pragma once

struct lua_State;

namespace velisto {

// Registers the global table "pluto" in the state; leaves the stack as it was.
void OpenPersistence(lua_State* L);

// The two functions as Lua sees them: persist (permanents, root) -> string and
// unpersist (permanents, data) -> value. Each raises a Lua error on failure.
int PersistValue(lua_State* L);
int UnpersistValue(lua_State* L);

} // namespace velisto
