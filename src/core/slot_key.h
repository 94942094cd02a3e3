// Where a persistent member goes in a save slot: the key it is stored under and its place in the order of writing.
#pragma once

#include <cstdint>

namespace velisto {

// A state struct hands its persistent members to a visitor, one line each: visit.Flag({key, place}, member).
// The slot is written and read in the order of the places, not of the keys, and keyless slots of older
// versions are read by position: a member keeps its key and place for ever, and a new one takes an unused
// key and the place after the last (tests/script/save_slot_test.cpp checks both are unique).
//
// What a line says about its member decides how a loaded slot may use it:
//   Flag, Number, Text, Texts     plain values;
//   GameFile, GameFiles           names of files the game opens (checked to stay inside the game);
//   Hook                          a Lua function name (only a plain global name is taken);
//   Event, Events                 blocks that run when they fire (handler and file checked);
//   Caret, Carets                 script positions (state, pending blocks and file checked);
//   Object, ObjectMap, EffectMap, BlockLists, FontStacks, Backlog   objects with their own archive form.
// Event also takes a std::array, one key after the other from the given one, and Object a flag that must
// be true for the object to be stored.
struct CSlotKey {
    std::uint32_t key;
    std::uint32_t place;
};

} // namespace velisto
