// The shared loader lookup: which names are opened and which loaders are offered the file, in which order.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "framework/loader_registry.h"

namespace velisto {
namespace {

using TList = std::vector<std::string>;

// A file that "exists" for a fixed set of names; records every open.
class CListedFile : public CFile {
public:
    // Keeps references to the factory's name set and the shared open log, so it must not outlive
    // either of them.
    CListedFile(const std::set<std::string>& names, TList& opened) : m_names(names), m_opened(opened) {}
    bool Open(const std::string& path) override
    {
        m_opened.push_back(path);
        m_current = m_names.count(path) ? path : std::string();
        // Returns true on failure. After a failed open, GetPath gives an empty string, and that is
        // what loaders then see.
        return m_current.empty();
    }
    const std::string& GetPath() const override { return m_current; }

private:
    const std::set<std::string>& m_names;
    TList& m_opened;
    std::string m_current;
};

class CListedFactory : public CFileFactory {
public:
    CListedFactory(std::set<std::string> names, TList& opened) : m_names(std::move(names)), m_opened(opened) {}
    // Each call hands out a fresh file that records into the same open log.
    std::shared_ptr<CFile> Create() override { return std::make_shared<CListedFile>(m_names, m_opened); }

private:
    std::set<std::string> m_names;
    TList& m_opened;
};

// A loader of a kind no library code knows: the registry needs only GetExtensions.
class CTestLoader {
public:
    CTestLoader(std::string kind, TList extensions, std::set<std::string> takes)
        : m_kind(std::move(kind)), m_extensions(std::move(extensions)), m_takes(std::move(takes))
    {}
    // Replaces the output with this loader's extensions. When the registry appends extensions to a
    // name, it tries them in this order.
    void GetExtensions(std::vector<std::string>& extensions) { extensions = m_extensions; }
    const std::string& GetKind() const { return m_kind; }
    bool Takes(const std::string& path) const { return m_takes.count(path) != 0; }

private:
    std::string m_kind;
    TList m_extensions;
    std::set<std::string> m_takes;
};

TEST(LoaderRegistryTest, LoadFileTriesClaimingLoadersThenFallbackThenAddedExtensions)
{
    // Loaders a and b are added in that order. A loader whose extension matches the name's
    // extension, case included, is offered the file first; if that fails, fallback offers it to
    // every loader in order. If the name itself does not open, each loader's extensions are
    // appended in turn. A file opened that way goes only to the loader owning that extension,
    // never to fallback.
    const struct {
        const char* name;
        std::set<std::string> files;
        std::set<std::string> aTakes;
        std::set<std::string> bTakes;
        bool fails;
        TList opened;
        // Example traces: y.b goes to b, which refuses it, then to fallback, where a takes it. The
        // name u has no extension, so fallback tries a and b, then u.a opens and a takes it. bad.a
        // is offered to a twice, once as claimer and again within fallback, and since every
        // attempt fails, all appended names are still opened.
        TList tries;
    } cases[] = {
        {"x.b", {"x.b"}, {}, {"x.b"}, false, {"x.b"}, {"b:x.b"}},
        {"x.B", {"x.B"}, {}, {"x.B"}, false, {"x.B"}, {"b:x.B"}},
        {"y.b", {"y.b"}, {"y.b"}, {}, false, {"y.b"}, {"b:y.b", "fallback", "a:y.b"}},
        {"dir.a/z", {"dir.a/z"}, {"dir.a/z"}, {}, false, {"dir.a/z"}, {"fallback", "a:dir.a/z"}},
        {"dir.a\\w", {"dir.a\\w"}, {}, {"dir.a\\w"}, false, {"dir.a\\w"}, {"fallback", "a:dir.a\\w", "b:dir.a\\w"}},
        {"v", {"v.b"}, {}, {"v.b"}, false, {"v", "v.a", "v.A", "v.b"}, {"b:v.b"}},
        {"u", {"u", "u.a"}, {"u.a"}, {}, false, {"u", "u.a"}, {"fallback", "a:u", "b:u", "a:u.a"}},
        {"bad.a",
         {"bad.a", "bad.a.b"},
         {},
         {},
         true,
         {"bad.a", "bad.a.a", "bad.a.A", "bad.a.b", "bad.a.B"},
         {"a:bad.a", "fallback", "a:bad.a", "b:bad.a", "b:bad.a.b"}},
        {"missing",
         {},
         {"missing"},
         {"missing"},
         true,
         {"missing", "missing.a", "missing.A", "missing.b", "missing.B"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TList opened, tries;
        TLoaderRegistry<CTestLoader> registry(std::make_shared<CListedFactory>(c.files, opened));
        auto a = std::make_shared<CTestLoader>("a", TList{"a", "A"}, c.aTakes);
        // Add returns false on success. Re-adding a is accepted but a is held only once, as the
        // single a: entry per fallback shows; null is refused with true.
        ASSERT_FALSE(registry.Add(a));
        ASSERT_FALSE(registry.Add(std::make_shared<CTestLoader>("b", TList{"b", "B"}, c.bTakes)));
        ASSERT_FALSE(registry.Add(a)) << "a loader already held is not added again";
        ASSERT_TRUE(registry.Add(nullptr));

        // Records kind:path and returns false when the loader takes the file, following the
        // registry's rule that false means success.
        const auto tryLoad = [&](CTestLoader& loader, const std::shared_ptr<CFile>& file) {
            tries.push_back(loader.GetKind() + ":" + file->GetPath());
            return !loader.Takes(file->GetPath());
        };
        const auto fallback = [&](const std::shared_ptr<CFile>& file) {
            tries.push_back("fallback");
            // TryEach offers the file to the held loaders in the order they were added and stops
            // at the first that takes it.
            return registry.TryEach([&](CTestLoader& loader) { return tryLoad(loader, file); });
        };
        // LoadFile returns true when no attempt succeeded.
        EXPECT_EQ(c.fails, registry.LoadFile(c.name, tryLoad, fallback));
        EXPECT_EQ(c.opened, opened);
        EXPECT_EQ(c.tries, tries);
    }
}

TEST(LoaderRegistryTest, ExtensionIsThatOfTheFileNamePartWithEitherSeparator)
{
    const struct {
        const char* name;
        const char* extension;
    } cases[] = {
        {"bg.png", "png"},   {"a/b.c/bg", ""}, {"a\\b.c\\bg", ""}, {"a/b.c\\bg.JPG", "JPG"},
        {"bg.tar.gz", "gz"}, {"bg.", ""},      {"", ""},
    };
    // The extension is what follows the last dot of the part after the last / or \. A dot in a
    // directory gives none, so a/b.c/bg yields empty, and only the last of several dots counts, so
    // bg.tar.gz gives gz. Case is kept as written.
    for (const auto& c : cases) {
        EXPECT_EQ(c.extension, GetLoaderExtension(c.name)) << c.name;
    }
}

} // namespace
} // namespace velisto
