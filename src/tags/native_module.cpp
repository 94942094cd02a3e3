// Native modules for [callnative]: exports taking and returning one NUL-terminated byte text.
#include "tags/native_module.h"

#include <map>
#include <memory>

#include "framework/file_util.h"
#include "framework/save_folder.h"
#include "framework/string_util.h"
#include "framework/text_encoding.h"
#include "platform/dynamic_library.h"
#include "platform/file_system.h"
#include "platform/process_state.h"

namespace velisto {

namespace {

using NativeMethod = const char* (*)(const char*);
using NativeDelete = void (*)(const char*);

// Process-wide, as the modules are: main thread only.
std::map<std::string, std::shared_ptr<platform::IDynamicLibrary>>& Modules()
{
    static std::map<std::string, std::shared_ptr<platform::IDynamicLibrary>> modules;
    return modules;
}

bool EndsWithDll(const std::string& name)
{
    if (name.size() < 4) return false;
    return ToLowerAscii(name.substr(name.size() - 4), ENCODING_UTF8) == ".dll";
}

// The file the module name stands for, inside the game folder.
std::string ModulePath(const std::string& module)
{
    std::string name = ToSystemPath(module, GetProcessEncoding());
    if (EndsWithDll(name)) name = name.substr(0, name.size() - 4) + ".so";
    return CSaveFolder::GameFiles().GetSystemPath() + "/" + name;
}

} // namespace

std::shared_ptr<platform::IDynamicLibrary> LoadNativeModule(const std::string& path, std::string& error)
{
    std::string opened;
    const platform::FileHandle file = platform::OpenFileForReading(path, &opened);
    if (!file) {
        error = "cannot open " + path;
        return nullptr;
    }
    std::string reason;
    std::string real;
    switch (CSaveFolder::GetCodeOrigin(fileno(file.get()), opened, reason, &real)) {
    case CSaveFolder::ORIGIN_SHARED:
    case CSaveFolder::ORIGIN_INSTALLED:
        error = path + " is refused: it lies in the save folder, from which no native module loads";
        return nullptr;
    case CSaveFolder::ORIGIN_GAME:
    case CSaveFolder::ORIGIN_ELSEWHERE: break;
    }
    return platform::LoadDynamicLibrary(real, &error);
}

bool IsAcceptedNativeModuleName(const std::string& module)
{
    if (module.empty()) return false;
    if (module.find('\0') != std::string::npos) return false;
    // A Shift-JIS trail byte may be 0x5C, so the check runs on the converted name.
    const std::string name = ConvertEncoding(module, GetProcessEncoding(), ENCODING_UTF8);
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
        name.find("..") == std::string::npos;
}

std::string CallNativeFunction(const std::string& module, const std::string& method, const std::string& parameter,
                               std::string& refusal)
{
    if (!IsAcceptedNativeModuleName(module)) return std::string();
    auto& modules = Modules();
    auto found = modules.find(module);
    if (found == modules.end()) {
        const std::string path = ModulePath(module);
        auto library = LoadNativeModule(path, refusal);
        if (!library) {
            // A module the game does not have is no error of the player's to read about.
            if (!platform::OpenFileForReading(path)) refusal.clear();
            return std::string();
        }
        found = modules.emplace(module, std::move(library)).first;
    }
    const auto& library = found->second;
    auto function = reinterpret_cast<NativeMethod>(library->FindSymbol(method));
    if (!function) return std::string();
    const char* returned = function(parameter.c_str());
    if (!returned) return std::string();
    // Without "Delete" the module cannot take its text back, so the text is not used either.
    auto release = reinterpret_cast<NativeDelete>(library->FindSymbol("Delete"));
    if (!release) return std::string();
    std::string result(returned);
    release(returned);
    return result;
}

void ReleaseNativeModules() { Modules().clear(); }

namespace {
[[maybe_unused]] const bool kNativeModuleRegistered =
    platform::RegisterProcessReset(platform::EProcessHolder::NATIVE_MODULES, &ReleaseNativeModules);
}

} // namespace velisto
