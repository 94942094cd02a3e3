// Keyed message authentication through OpenSSL's libcrypto, and the secret key file it is keyed with.
#include "platform/message_auth.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/descriptor.h"
#include "platform/private_folder.h"

namespace velisto::platform {

namespace {

// Deleters so the fetched algorithm and the context are freed on every return path of ComputeMac.
struct MacDeleter {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacContextDeleter {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

// Reads errno, so it must be called right after the failing call.
std::string SystemError(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

// Reads the key from an open key file after checking what the file is. True on failure.
bool ReadKeyFile(int fd, const std::string& path, std::vector<std::uint8_t>& key, std::string& error)
{
    // Checks the opened descriptor itself, not the path again: it must be a regular file owned by
    // the effective user, with no group or other permission bits, and exactly kSecretKeySize bytes
    // long.
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        error = SystemError("cannot read", path);
        return true;
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        error = path + " is no regular file of this user";
        return true;
    }
    if ((status.st_mode & 077) != 0) {
        error = path + " can be read by other users: refused (make it mode 0600 or remove it)";
        return true;
    }
    if (status.st_size != static_cast<off_t>(kSecretKeySize)) {
        error = path + " does not hold a key of " + std::to_string(kSecretKeySize) + " bytes";
        return true;
    }
    key.assign(kSecretKeySize, 0);
    // ReadAll returns false on success; on a failed read the key is cleared so no partial key is
    // left.
    if (!ReadAll(fd, key.data(), key.size())) return false;
    error = SystemError("cannot read", path);
    key.clear();
    return true;
}

// Writes a fresh key under a temporary name and links it in as name: a key file is there whole or not at
// all, and one another process made first is kept. True on failure.
bool CreateKeyFile(int directory, const std::string& path, const std::string& name, std::string& error)
{
    // The salt names the temporary file, and O_EXCL with O_NOFOLLOW makes a clash or a symbolic
    // link at that name fail instead of being written through.
    std::uint8_t fresh[kSecretKeySize];
    std::uint64_t salt = 0;
    if (StrongRandomBytes(fresh, sizeof fresh) || StrongRandomBytes(&salt, sizeof salt)) {
        error = "the system's random source failed";
        return true;
    }
    const std::string temporary = name + "." + std::to_string(salt);
    const int fd = openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = SystemError("cannot create", path);
        return true;
    }
    const CDescriptor file(fd);
    // Each step runs only if the ones before succeeded. fchmod fixes the mode at 0600 whatever the
    // umask did. A link that fails with EEXIST means another process's key is already there, which
    // counts as success and is read in the caller's next round.
    const bool failed = fchmod(fd, 0600) != 0 || WriteAll(fd, fresh, sizeof fresh) || fsync(fd) != 0 ||
        (linkat(directory, temporary.c_str(), directory, name.c_str(), 0) != 0 && errno != EEXIST);
    if (failed) error = SystemError("cannot write", path);
    // The key bytes are wiped from the stack and the temporary name removed on both outcomes; a
    // linked key stays reachable under name.
    OPENSSL_cleanse(fresh, sizeof fresh);
    unlinkat(directory, temporary.c_str(), 0);
    // A key lost to a power cut would refuse everything it signed.
    if (!failed) fsync(directory);
    return failed;
}

} // namespace

// HMAC-SHA256 over the parts in order, as if they were concatenated; empty parts are skipped.
// Returns true on failure, including a result whose length is not mac.size().
bool ComputeMac(const std::vector<std::uint8_t>& key, const std::vector<CByteSpan>& parts, TMac& mac)
{
    const std::unique_ptr<EVP_MAC, MacDeleter> algorithm(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!algorithm) return true;
    const std::unique_ptr<EVP_MAC_CTX, MacContextDeleter> context(EVP_MAC_CTX_new(algorithm.get()));
    if (!context) return true;
    // A writable array because the parameter constructor takes a non-const pointer; the 0 size
    // lets OpenSSL take the string's length.
    char digest[] = "SHA256";
    const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(context.get(), key.data(), key.size(), parameters) != 1) return true;
    for (const CByteSpan& part : parts) {
        if (part.size > 0 &&
            EVP_MAC_update(context.get(), static_cast<const unsigned char*>(part.data), part.size) != 1)
            return true;
    }
    std::size_t length = 0;
    return EVP_MAC_final(context.get(), mac.data(), &length, mac.size()) != 1 || length != mac.size();
}

// CRYPTO_memcmp takes the same time wherever the kMacSize bytes differ.
bool MacsEqual(const std::uint8_t* a, const std::uint8_t* b) { return CRYPTO_memcmp(a, b, kMacSize) == 0; }

// getrandom may return fewer bytes than asked, so it loops; EINTR retries, and any other error or
// a zero return fails with true. A size of 0 returns false at once.
bool StrongRandomBytes(void* buffer, std::size_t size)
{
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t got = getrandom(bytes, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return true;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return false;
}

bool LoadOrCreateSecretKey(const std::string& path, std::vector<std::uint8_t>& key, std::string& error)
{
    key.clear();
    // The path must be absolute. It splits at the last slash: "/a/b/key" gives folder "/a/b" and
    // name "key", and "/key" gives "/" and "key". The folder is opened once, and the file is
    // opened relative to its descriptor.
    if (path.empty() || path[0] != '/') {
        error = "no folder for the key (neither XDG_CONFIG_HOME nor HOME is set)";
        return true;
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    CDescriptor directory(-1);
    if (OpenPrivateFolder(folder, directory, error)) return true;
    // Made at most once: a second round reads the file that the first made or found made.
    for (int round = 0; round < 2; ++round) {
        // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO in its place from
        // stalling the open until ReadKeyFile rejects it as no regular file.
        const CDescriptor file(openat(directory.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.Get() >= 0) return ReadKeyFile(file.Get(), path, key, error);
        // Only a missing file on the first round leads to creating one; any other error, or still
        // no file on the second round, fails.
        if (errno != ENOENT || round > 0) {
            error = SystemError("cannot open", path);
            return true;
        }
        if (CreateKeyFile(directory.Get(), path, name, error)) return true;
    }
    return true;
}

} // namespace velisto::platform
