// Font fixtures for the text tests: installed fonts found with fc-match, files opened under a root, a BDF writer.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "display/image_loaders.h"
#include "text/font.h"
#include "text/font_renderer.h"

namespace velisto::text_test {

// The file fc-match picks for a pattern; empty when fc-match is missing.
inline std::string FcMatchFile(const std::string& pattern)
{
    const std::string command = "fc-match -f '%{file}' '" + pattern + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return {};
    std::string out;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    return out;
}

// The goldens are drawn with IPAGothic; other Japanese fonts would not match them.
inline bool HasJapaneseFont()
{
    const std::string file = FcMatchFile("monospace:lang=ja");
    std::error_code error;
    return !file.empty() && std::filesystem::canonical(file, error).filename() == "ipag.ttf";
}

// The real path of the IPAGothic file fc-match picks; empty when it picks none or another file.
inline std::filesystem::path IpaGothicFile()
{
    const std::string match = FcMatchFile("IPAGothic");
    std::error_code error;
    const std::filesystem::path file =
        match.empty() ? std::filesystem::path() : std::filesystem::canonical(match, error);
    return file.filename() == "ipag.ttf" ? file : std::filesystem::path();
}

// Files named relative to a root folder, as a game's fonts are named relative to the game folder.
class CRootedFile : public CFile {
public:
    explicit CRootedFile(std::string root) : m_root(std::move(root)) {}
    bool Open(const std::string& path) override { return CFile::Open(m_root + "/" + path); }

private:
    std::string m_root;
};

class CRootedFileFactory : public CFileFactory {
public:
    explicit CRootedFileFactory(std::string root) : m_root(std::move(root)) {}
    std::shared_ptr<CFile> Create() override { return std::make_shared<CRootedFile>(m_root); }

private:
    std::string m_root;
};

// A fresh folder under the system's temporary folder, removed with the object.
class CTempFolder {
public:
    explicit CTempFolder(const std::string& name)
        : m_path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(std::random_device{}())))
    {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~CTempFolder() { std::filesystem::remove_all(m_path); }
    const std::filesystem::path& Path() const { return m_path; }
    void Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(m_path / name, std::ios::binary) << bytes;
    }

private:
    std::filesystem::path m_path;
};

// An 8x8 bitmap font, ascent 7, with one glyph: "A" as an arrow-like pattern with known bits.
inline std::string TinyBdf()
{
    return "STARTFONT 2.1\n"
           "FONT -velisto-tiny-medium-r-normal--8-80-75-75-c-80-iso10646-1\n"
           "SIZE 8 75 75\n"
           "FONTBOUNDINGBOX 8 8 0 -1\n"
           "STARTPROPERTIES 4\n"
           "FONT_ASCENT 7\n"
           "FONT_DESCENT 1\n"
           "CHARSET_REGISTRY \"ISO10646\"\n"
           "CHARSET_ENCODING \"1\"\n"
           "ENDPROPERTIES\n"
           "CHARS 1\n"
           "STARTCHAR A\n"
           "ENCODING 65\n"
           "SWIDTH 1000 0\n"
           "DWIDTH 8 0\n"
           "BBX 4 3 1 2\n"
           "BITMAP\n"
           "90\n"
           "60\n"
           "F0\n"
           "ENDCHAR\n"
           "ENDFONT\n";
}

// Glyphs of the faces in a font file's folder, drawn by the renderer.
inline std::shared_ptr<CFontRenderer> FolderGlyphs(const std::filesystem::path& font,
                                                   const std::shared_ptr<IGraphicsRenderer>& renderer)
{
    return std::make_shared<CFontRenderer>(std::vector<std::shared_ptr<CFont>>{std::make_shared<CFreeTypeFont>(
                                               std::make_shared<CRootedFileFactory>(font.parent_path().string()))},
                                           renderer);
}

} // namespace velisto::text_test
