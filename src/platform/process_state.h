// Every process-wide holder of state in one list, and the one reset that returns them to their start.
#pragma once

namespace velisto::platform {

// Each holder of state that lives for the process rather than for an object, lowest layer first.
// The reset runs from the last to the first, so a holder is released before the lower ones it may use.
enum class EProcessHolder {
    // platform
    CLOCK_SOURCE,       // clock.cpp: the time source tests replace
    KEY_LATCH,          // key_source.cpp: presses kept for the next snapshot
    LISTING_CACHE,      // file_system.cpp: cached folder listings
    MESSAGE_QUEUE,      // native_window.cpp: queued messages, the current touch and the video system
    NATIVE_WINDOWS,     // native_window.cpp: live windows and their wheel remainders
    WINDOW_PROCEDURE,   // native_window.cpp: where messages are dispatched
    CURSOR,             // cursor.cpp: whether the system cursor is shown
    INSTANCE_LOCKS,     // single_instance.cpp: single-instance locks held
    FONT_CONFIGURATION, // font_lookup.cpp: the system's font configuration
    // framework
    SETTINGS,          // dynamic_variables.cpp: the settings store
    PROCESS_ENCODING,  // text_util.cpp: the script encoding
    READ_ROOTS,        // file.cpp: the folders files may be read from, and the game folder
    PACK_STATE,        // pack_file.cpp: root pack name, index key, aliases, cached packs and misses
    INSTALLED_FILES,   // installed_files.cpp: the record of files installed into the save folder, as read
    TWEENS,            // tween.cpp: the tween registry
    WINDOW_STACK,      // window.cpp: top-level windows and the class names in use
    CURRENT_INPUT,     // input.cpp: the first input alive
    GAME_CORE_FACTORY, // main_window.cpp: the game the main window runs
    // display
    DECODE_BUDGET, // decode_budget.cpp: bytes reserved by the decodes running
    // audio
    SOUND_OUTPUT,   // sound_player.cpp: the process mixer, its audio device and its silence player
    SOUND_MANAGERS, // sound_manager.cpp: live channel sets
    // text
    GLYPH_CACHE,            // font_renderer.cpp: drawn glyphs, atlas pages and their byte count
    FONT_FACES,             // font.cpp: outline font faces by file
    RENDERED_FONT_CHARSETS, // rendered_font.cpp: the code ranges each pre-rendered font file's header chose
    SYSTEM_FONTS,           // system_font.cpp: system faces and the list of installed families
    REVEAL_SHUFFLE,         // text_reveal.cpp: the random order of shuffled text reveals
    // engine
    SERIALIZER_EXTENSIONS, // save_file.cpp: writers of save values the archive cannot name
    NATIVE_MODULES,        // native_module.cpp: modules [callnative] loaded
    COUNT
};

enum class EHolderKind {
    RESET, // the reset returns it to its start
    OWNED, // objects add and remove themselves: empty once they are gone, so the reset leaves it
    KEPT,  // the same for every game and test (set once, or random anyway): the reset leaves it
};

struct SProcessHolderInfo {
    const char* name;
    EHolderKind kind;
};

const SProcessHolderInfo& GetProcessHolderInfo(EProcessHolder holder);

// Called once from the holder's own file, whose static it initialises (so a holder linked into a program
// is always registered); true. Only holders of kind RESET register.
bool RegisterProcessReset(EProcessHolder holder, void (*reset)());
bool IsProcessResetRegistered(EProcessHolder holder);

// Returns every registered holder to its start, upper layers first. Main thread only, with no game,
// window or loader thread left: at shutdown, and before each test.
void ResetProcessState();

} // namespace velisto::platform
