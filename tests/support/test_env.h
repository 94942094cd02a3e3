// Test helpers: temporary folders, scoped environment variables, files and outside commands.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

namespace velisto::test {

#ifdef VELISTO_TEST_DATA
// The committed image fixtures.
inline const std::string kImages = std::string(VELISTO_TEST_DATA) + "/images/";
#endif

// A fresh folder under the system's temporary folder, removed with everything in it.
class CTempDir {
public:
    CTempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velisto-test-XXXXXX").string();
        if (mkdtemp(pattern.data())) m_path = pattern;
    }
    ~CTempDir()
    {
        std::error_code error;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, error);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Sets (or with no value unsets) an environment variable and restores it afterwards.
class CScopedEnv {
public:
    CScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name))
    {
        if (const char* old = std::getenv(m_name.c_str())) m_old = old;
        if (value)
            setenv(m_name.c_str(), value->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ~CScopedEnv()
    {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    CScopedEnv(const CScopedEnv&) = delete;
    CScopedEnv& operator=(const CScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

inline std::string ReadFileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Standard output of a shell command line (test-only: the engine never uses a shell).
// The text as one single-quoted word of a POSIX shell command.
inline std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline std::string RunCommand(const std::string& command)
{
    struct Closer {
        void operator()(std::FILE* f) const { pclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> pipe(popen(command.c_str(), "r"));
    std::string output;
    if (!pipe) return output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, n);
    return output;
}

// Runs the ffmpeg CLI quietly on the arguments (inputs, options, then the output file); true when it failed.
inline bool RunFfmpeg(const std::string& arguments)
{
    return RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " >/dev/null 2>&1; echo $?") !=
        "0\n";
}

// Whether ffmpeg can write Theora, which the movie fixtures are made with; asked once a process.
inline bool HasTheoraEncoder()
{
    static const bool has =
        RunCommand("ffmpeg -hide_banner -encoders 2>/dev/null").find("libtheora") != std::string::npos;
    return has;
}

// Text converted by iconv, an encoder we did not write.
inline std::string Iconv(const std::string& utf8, const char* charset)
{
    CTempDir dir;
    WriteFileBytes(dir / "in.txt", utf8);
    return RunCommand(std::string("iconv -f UTF-8 -t ") + charset + " '" + (dir / "in.txt") + "'");
}

// How often part occurs in text, overlaps included.
inline int Count(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

inline std::string ToHex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

inline std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

} // namespace velisto::test
