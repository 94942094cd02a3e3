// Benchmarks' font: IPAGothic as fontconfig finds it, and a file factory rooted at its folder.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "display/image_loaders.h"
#include "framework/file.h"

namespace velisto::bench {

inline const std::string& FontPath()
{
    static const std::string path = [] {
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("fc-match -f '%{file}' IPAGothic", "r"), pclose);
        std::string out;
        char buffer[512];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
        return out;
    }();
    return path;
}

// Opens names relative to the font's folder, so a face name is the font's file name.
class CRootedFile : public CFile {
public:
    bool Open(const std::string& path) override
    {
        return CFile::Open(std::filesystem::path(FontPath()).parent_path().string() + "/" + path);
    }
};

class CRootedFileFactory : public CFileFactory {
public:
    std::shared_ptr<CFile> Create() override { return std::make_shared<CRootedFile>(); }
};

} // namespace velisto::bench
