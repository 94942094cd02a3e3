// The settings store's keys, one name per key; the texts stay as they are.
#pragma once

namespace velisto::settings {

// From "system.ini" (startup.cpp's kIniKeys maps each ini name to its key).
// Screen and window.
inline constexpr const char* kWidth = "ini.Width";
inline constexpr const char* kHeight = "ini.Height";
inline constexpr const char* kSideCut = "ini.SideCut";
inline constexpr const char* kSidePicture = "ini.SidePicture";
inline constexpr const char* kFrameless = "ini.Frameless";
inline constexpr const char* kResizable = "ini.Resizable";
inline constexpr const char* kFixedAspectRatio = "ini.FixedAspectRatio";
inline constexpr const char* kForceSoftwareRender = "ini.ForceSoftwareRender";
// Caches and pacing.
inline constexpr const char* kSurfaceCacheSize = "ini.SurfaceCacheSize";
inline constexpr const char* kFontCacheSize = "ini.FontCacheSize";
inline constexpr const char* kPowerSaving = "ini.PowerSaving";
// The game: boot script, script encoding, debugging.
inline constexpr const char* kBoot = "ini.Boot";
inline constexpr const char* kCharset = "ini.Charset";
inline constexpr const char* kDebugMode = "ini.DebugMode";
inline constexpr const char* kDebugLevel = "ini.DebugLevel";
// Saving: the folder as the ini names it (relative, under kSavePathCSIDL's base when >= 0).
inline constexpr const char* kNoSave = "ini.NoSave";
inline constexpr const char* kSavePath = "ini.SavePath";
inline constexpr const char* kSavePathCSIDL = "ini.SavePathCSIDL";
// Process: screen-saver mode and the single-instance name.
inline constexpr const char* kScreenSaver = "ini.ScreenSaver";
inline constexpr const char* kScreenSaverTitle = "ini.ScreenSaverTitle";
inline constexpr const char* kPreventMultipleProcess = "ini.PreventMultipleProcess";

// Worked out at start-up.
inline constexpr const char* kApplicationPath = "ApplicationPath";
inline constexpr const char* kApplicationArguments = "ApplicationArguments"; // a string map
inline constexpr const char* kGameDataPath = "GameDataPath";
// The save folder as worked out from kSavePath; the one the engine writes to.
inline constexpr const char* kSaveDataPath = "SaveDataPath";

} // namespace velisto::settings
