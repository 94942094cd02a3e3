// Message texts the engine shows or logs from more than one place; each text stays as it stands.
#pragma once

namespace velisto::messages {

// Logged by tags.
inline constexpr const char* kLoadFailed = "指定されたファイルは見つからないか、非対応形式です。";
inline constexpr const char* kLayerMissing = "指定されたレイヤーが見つかりません。";
inline constexpr const char* kNoSurface = "このレイヤーにはサーフェイスがありません。";
inline constexpr const char* kBadParameter = "不正なパラメータです。";
inline constexpr const char* kCannotWrite = "書き込み先ファイルが作成できません。";
// A printf format taking the name a script wrote and the reason: a file the game copied or downloaded into
// its save folder that could not be recorded as installed.
inline constexpr const char* kNotInstalled =
    "%s is written but cannot be recorded as the game's (%s): it opens as data only";
// A printf format taking the depth cap (a size_t).
inline constexpr const char* kCallsTooDeep = "calls nest %zu deep; this call is not made and the script goes on";

// Why a movie (a layer's or the full-screen one) is refused where the system lets start no thread.
inline constexpr const char* kNoDecodeThread = "no thread can be started to decode it";

// Shown in the debug box after the scripts were read again (the F5 key and [debugreload]).
inline constexpr const char* kScriptsReloaded =
    "読み込み済みのスクリプトを全て破棄し、\n現在のスクリプトを再読み込みしました。\n"
    "スクリプトを編集した場合は、\n実行位置がずれることによって、\n異常な動作になることがあります。";

// Message-box captions.
inline constexpr const char* kStartErrorCaption = "起動エラー";
inline constexpr const char* kDebugCaption = "デバッグ";

} // namespace velisto::messages
