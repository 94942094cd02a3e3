// Start-up and shutdown: the command line, the game folder, the root pack, "system.ini",
// the single-instance rule, the screen-saver switches and the save folder.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace velisto {

class CDynamicVariables;
class CIni;

using CommandLineMap = std::map<std::string, std::string>;

// Splits a command line into switches ("/" or "-") and positional values (keys "0", "1", ...).
void ParseCommandLine(const std::string& commandLine, CommandLineMap& out);

// Joins program arguments into one command line, quoting those that hold spaces.
std::string JoinArguments(int argc, const char* const* argv);

// Reads "system.ini" through the pack file system into the settings store and sets the process
// encoding type.
void LoadSystemSettings();

// Copies the section's settings into the store; absent or empty values keep the store's value.
void ApplySystemIni(CDynamicVariables& store, const std::string& section, const std::shared_ptr<CIni>& ini);

// The "fsr" switch or ini.ForceSoftwareRender asks for the software renderer.
bool SoftwareRenderForced();

// Runs the program for the given command line; returns the process status: 0, or kStartFailedStatus
// when the game could not start (no game folder, a save folder leading out, no window, no boot script).
[[nodiscard]] int VelistoMain(const std::string& commandLine, const std::string& executablePath);

} // namespace velisto
