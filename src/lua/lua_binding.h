// The interpreter's Lua state: running chunks, calling functions by dotted name, the three filters and the
// class "CLua" that scripts see.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "script/lua_host.h"

struct lua_State;

namespace luabind::adl {
class object;
}

namespace velisto {

class CVelisto;
class CScriptBlock;
class CPersistKey;

class CLua : public ILuaHost {
public:
    using Object = luabind::adl::object;

    explicit CLua(CVelisto& owner);
    // What a script's own constructor makes: no interpreter and no state, so every method does nothing.
    CLua();
    ~CLua() override;
    CLua(const CLua&) = delete;
    CLua& operator=(const CLua&) = delete;

    // Each is true on failure, with the error in GetLastError.
    [[nodiscard]] bool DoString(const std::string& chunk) override;
    [[nodiscard]] bool CallFunction(const std::string& name,
                                    const std::map<std::string, std::string>& parameters = {}) override;
    // The same for a name that came from outside data (a save slot): it walks only the game's plain tables
    // from the globals, never into the libraries that reach outside the game (os, io, debug, package,
    // persistence, sockets), and names only a function written in Lua, never a C function (loaders, engine
    // methods, library functions).
    [[nodiscard]] bool CallGameFunction(const std::string& name,
                                        const std::map<std::string, std::string>& parameters = {}) override;
    // The result is the filter's verdict: 0 lets the tag, event or line through.
    [[nodiscard]] bool TagFilter(const CScriptBlock& block, int& result) override;
    [[nodiscard]] bool EventFilter(const CScriptBlock& block, int& result) override;
    [[nodiscard]] bool LogFilter(const std::string& line, int& result) override;

    // A debug line from Lua's side, straight to the console; unless raw it names the calling Lua line.
    void Log(lua_State* L, int level, const std::string& text, bool raw);
    // An argument error of a method: a level-1 line, never a Lua error.
    void ReportError(lua_State* L, const std::string& message);
    // The same for the usual text: the method's name followed by "の引数が不正です".
    void ReportBadArgument(lua_State* L, const char* method);

    const std::string& GetLastError() const override { return m_response; }
    void SetResponse(const std::string& text) { m_response = text; }
    void ClearResponse() override { m_response.clear(); }
    lua_State* GetState() const { return m_state; }
    CVelisto* GetOwner() const { return m_owner; }

    // A block as a Lua table: its tag name under "command", its line and its attributes under "parameter".
    static Object BlockToTable(lua_State* L, const CScriptBlock& block);

    // The methods scripts call (lua_methods*.cpp); each takes at most one value and checks it itself.
    void Include(const Object& value);
    void Debug(const Object& value);
    void DebugSkip(const Object& value);
    void SetHttpResponse(const Object& value);
    Object Now();
    Object Random();
    Object ConvertEncoding(const Object& value);
    Object File(const Object& value);
    Object IsFileExists(const Object& value);
    void SetMagicPath(const Object& value);
    void Tag(const Object& value);
    void EnqueueTag(const Object& value);
    Object Var(const Object& value);
    void SetTagFilter(const Object& value);
    void SetEventFilter(const Object& value);
    void SetLogFilter(const Object& value);
    Object GetScriptStatus();
    void SetScriptStatus(const Object& value);
    Object GetScriptWaitReason();
    Object GetScriptStack();
    void SetScriptStack(const Object& value);
    Object GetScriptBlock(const Object& value);
    void RestoreFontCache(const Object& value);
    void SetEventHandler(const Object& value);
    void BindSurface(const Object& value);
    void BindSurfaceAsync(const Object& value);
    void UnbindSurface(const Object& value);
    void ClearSurfaceLoadQueue();
    Object IsLoadingSurface(const Object& value);
    Object IsPush(const Object& value);
    Object IsDown(const Object& value);
    Object IsDownEdge(const Object& value);
    Object IsUpEdge(const Object& value);
    Object IsDecide(const Object& value);
    Object GetMousePoint();
    Object GetTouchCount();
    Object GetTouchPoint();
    void SetUseMultiTouch(const Object& value);
    void SetUseTouchHold(const Object& value);
    void SetFlickSensitivity(const Object& value);
    void OverrideKey(const Object& value);
    void CallShellExecute(const Object& value);
    void WriteClipboard(const Object& value);

private:
    // A Lua value kept in the registry; LUA_NOREF when none.
    class CReference {
    public:
        bool IsSet() const;
        void Set(lua_State* L, int index);
        void Reset(lua_State* L);
        void Push(lua_State* L) const;

    private:
        int m_ref = -2;
    };

    // Registers the class, its methods and the other globals the engine gives scripts.
    void RegisterClass();
    void ConfinePackagePaths();
    // Calls the function look-up finds under the dotted name with the object and the parameters.
    [[nodiscard]] bool Call(const std::string& name, const std::map<std::string, std::string>& parameters,
                            int (*lookUp)(lua_State*));
    // Calls the function on the stack's top with the arguments above it; sets the response on failure.
    [[nodiscard]] bool ProtectedCall(int arguments, int results);
    // Converts the filter's single result on the stack's top; true with a response when it is no number.
    [[nodiscard]] bool TakeVerdict(const char* filter, int& result);
    void PushSelf(lua_State* L) const;
    // The Lua function that called the running method, when it was loaded from a file ("@" chunk name).
    static bool CallerInFile(lua_State* L, std::string& file, int& line);
    // A Lua value or table converted to a block dispatched from Lua; true when it is neither text nor table.
    [[nodiscard]] bool ToScriptBlock(const Object& value, CScriptBlock& block);

    std::string m_response;
    // Signs and checks persisted code; outlives the state, whose persistence functions point at it.
    std::unique_ptr<CPersistKey> m_persistKey;
    lua_State* m_state = nullptr;
    CVelisto* m_owner = nullptr;
    CReference m_self;
    CReference m_tagFilter;
    CReference m_eventFilter;
    CReference m_logFilter;
    // A line the log filter itself writes passes unfiltered, so the filter cannot recurse into itself.
    bool m_inLogFilter = false;
};

// What the interpreter is given to make its Lua state with.
std::shared_ptr<ILuaHost> MakeLua(CVelisto& owner);
// The interpreter's Lua state as the binding sees it: the one MakeLua made.
CLua& LuaOf(CVelisto& owner);

} // namespace velisto
