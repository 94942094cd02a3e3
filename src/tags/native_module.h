// Native modules for [callnative] and Lua's require: loaded from files outside the save folder only.
#pragma once

#include <memory>
#include <string>

#include "platform/dynamic_library.h"

namespace velisto {

// Loads the native module at the file system path, decided on the file opened: one in the save folder
// never loads, installed there by the game or not (a module runs outside every check the engine makes).
// The library is loaded by the real path the open file has, so no link swapped in meanwhile can count.
// Null when refused or not loadable, with the reason in error.
std::shared_ptr<platform::IDynamicLibrary> LoadNativeModule(const std::string& path, std::string& error);

// A name with "/", "\" or ".." is refused; ".dll" names load the ".so" of the same stem.
bool IsAcceptedNativeModuleName(const std::string& module);
// For [callnative]: modules load on first use from the game folder and are kept until exit. refusal tells
// why a module the game folder holds was not loaded.
std::string CallNativeFunction(const std::string& module, const std::string& method, const std::string& parameter,
                               std::string& refusal);
void ReleaseNativeModules();

} // namespace velisto
