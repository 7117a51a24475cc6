/*
 * Encrypts secrets into printable text and back with AES-256-GCM, under one key that is read from
 * disk at first need and then held in m_key. seal() and open() both take m_lock and go through
 * loadKey(), but only seal() lets it make a new key file. loadKey(), the two key file methods and
 * setError() take no lock themselves and count on the caller holding it. Failures come back as an
 * empty text or false, and error() keeps the reason for key and cipher trouble.
 */
#include "platform/keystore.h"

#include "logging/log.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Closes the descriptor on every way out of a function. A copy would close the same number twice,
// so keep it a local.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Call it straight after the failing call, before anything else can change errno.
std::string errnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Works from the top down: for /a/b/key it makes /a, then /a/b, where the last search finds no
// slash and substr() takes the whole of dir. EEXIST counts as success.
bool makeFolders(const std::string& file)
{
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return true;
    const std::string dir = file.substr(0, slash);
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = dir.find('/', pos + 1);
        const std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// read() may deliver less than asked or be interrupted, so it loops until size bytes are in; an
// early end of file fails.
bool readAll(int fd, unsigned char* out, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    unsigned char extra;
    return ::read(fd, &extra, 1) == 0; // exactly size bytes
}

bool writeAll(int fd, const unsigned char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        // A partial write goes on from the first byte not yet written.
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::string base64Encode(const unsigned char* data, size_t size)
{
    // EVP_EncodeBlock also writes a closing NUL, hence the extra byte that resize() drops: 29
    // bytes give 40 characters and need a buffer of 41.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, int(size));
    out.resize(size_t(n));
    return out;
}

bool base64Decode(std::string_view text, std::vector<unsigned char>* out)
{
    if (text.empty() || text.size() % 4 != 0)
        return false;
    out->assign(text.size() / 4 * 3 + 1, 0);
    const int n = EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (n < 0)
        return false;
    // EVP_DecodeBlock counts padding as zero bytes: 40 characters ending in one '=' give 30, and
    // taking off 1 leaves the 29 real ones.
    size_t pad = 0;
    if (text.back() == '=')
        pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    out->resize(size_t(n) - pad);
    return true;
}

} // namespace

InstallationKeyStore::InstallationKeyStore(std::string keyFile)
    : m_keyFile(std::move(keyFile))
{
}

InstallationKeyStore::~InstallationKeyStore()
{
    // A plain memset here could be optimised away, as nothing reads the key afterwards.
    OPENSSL_cleanse(m_key, sizeof m_key);
}

std::string InstallationKeyStore::error() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_error;
}

void InstallationKeyStore::setError(std::string text)
{
    // A repeated error is logged once, until another text or a success, which passes an empty one,
    // replaces it.
    if (!text.empty() && text != m_error)
        log_printf(1, "|KeyStore|%s", text.c_str());
    m_error = std::move(text);
}

bool InstallationKeyStore::readKeyFile(bool* missing)
{
    *missing = false;
    // O_NOFOLLOW refuses a symbolic link as the key file. Only ENOENT sets missing, and without an
    // error text, since loadKey() may then create the file; any other failure must not lead to a
    // new key.
    Fd f { ::open(m_keyFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW) };
    if (f.fd < 0) {
        *missing = errno == ENOENT;
        if (!*missing)
            setError(errnoText("cannot open the key file"));
        return false;
    }
    // Checked on the open descriptor, not the path, so the file tested is the file read.
    struct stat st;
    if (::fstat(f.fd, &st) != 0) {
        setError(errnoText("cannot check the key file"));
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        setError("the key file is not a file of this user: " + m_keyFile);
        return false;
    }
    if (st.st_mode & 077) {
        // Others may have read it already; keep using it but close the hole.
        log_printf(1, "|KeyStore|key file was readable by others, mode set to 0600");
        ::fchmod(f.fd, 0600);
    }
    // Read into a local array first, so a file of the wrong length leaves m_key untouched.
    unsigned char key[keySize];
    if (!readAll(f.fd, key, sizeof key)) {
        OPENSSL_cleanse(key, sizeof key);
        setError("the key file is damaged: " + m_keyFile);
        return false;
    }
    std::memcpy(m_key, key, sizeof key);
    OPENSSL_cleanse(key, sizeof key);
    m_haveKey = true;
    return true;
}

bool InstallationKeyStore::createKeyFile()
{
    if (!makeFolders(m_keyFile)) {
        setError(errnoText("cannot create the key folder"));
        return false;
    }
    unsigned char key[keySize];
    if (RAND_bytes(key, sizeof key) != 1) {
        setError("no random bytes for the key");
        return false;
    }
    // Written under a temporary name and linked into place, so a reader never sees half a key
    // and two processes starting together end up with the same one.
    std::string tmp = m_keyFile + ".XXXXXX";
    // mkstemp() replaces the X's in tmp. The name lies beside the key file because link() cannot
    // cross file systems.
    Fd f { ::mkstemp(tmp.data()) };
    if (f.fd < 0) {
        OPENSSL_cleanse(key, sizeof key);
        setError(errnoText("cannot create the key file"));
        return false;
    }
    ::fchmod(f.fd, 0600);
    // fsync() comes before link(), so the final name is not given to data that has yet to reach
    // the disk.
    const bool written = writeAll(f.fd, key, sizeof key) && ::fsync(f.fd) == 0;
    OPENSSL_cleanse(key, sizeof key);
    if (!written) {
        setError(errnoText("cannot write the key file"));
        ::unlink(tmp.c_str());
        return false;
    }
    // Unlike rename(), link() fails with EEXIST when another process placed its key first; the
    // read at the end then takes over that key.
    const bool linked = ::link(tmp.c_str(), m_keyFile.c_str()) == 0;
    // Saved because unlink() may change errno.
    const int linkErrno = errno;
    ::unlink(tmp.c_str());
    if (!linked && linkErrno != EEXIST) {
        errno = linkErrno;
        setError(errnoText("cannot place the key file"));
        return false;
    }
    if (linked)
        log_printf(1, "|KeyStore|new installation key made");
    bool missing = false;
    return readKeyFile(&missing);
}

bool InstallationKeyStore::loadKey(bool create)
{
    if (m_haveKey)
        return true;
    bool missing = false;
    if (readKeyFile(&missing))
        return true;
    if (!missing)
        return false;
    if (!create) {
        setError("no installation key yet: " + m_keyFile);
        return false;
    }
    return createKeyFile();
}

std::string InstallationKeyStore::seal(std::string_view plain)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (plain.empty() || plain.size() > 0x7FFFFFF0 || !loadKey(true))
        return {};
    // GCM keeps the length, so a 5-byte secret takes 12 + 5 + 16 = 33 bytes, 44 characters in
    // base64 and 49 with the prefix.
    std::vector<unsigned char> buf(nonceSize + plain.size() + tagSize);
    unsigned char* nonce = buf.data();
    unsigned char* cipher = nonce + nonceSize;
    unsigned char* tag = cipher + plain.size();
    // Fresh for each call: using a nonce twice under one key breaks GCM. Equal secrets therefore
    // give different texts.
    if (RAND_bytes(nonce, nonceSize) != 1) {
        setError("no random bytes for the nonce");
        return {};
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0;
    int fin = 0;
    // A null output makes the prefix authenticated data, which the tag covers without encrypting
    // it. It must go in before the plain text, and the tag exists only after the final step.
    const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, m_key, nonce) == 1
        && EVP_EncryptUpdate(
               ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(prefix.data()), int(prefix.size()))
            == 1
        && EVP_EncryptUpdate(
               ctx.get(), cipher, &n, reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()))
            == 1
        && EVP_EncryptFinal_ex(ctx.get(), cipher + n, &fin) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(tagSize), tag) == 1;
    if (!ok) {
        setError("encryption failed");
        return {};
    }
    setError({});
    return std::string(prefix) + base64Encode(buf.data(), buf.size());
}

bool InstallationKeyStore::open(std::string_view text, std::string* plain)
{
    plain->clear();
    if (!isSealed(text))
        return false;
    std::vector<unsigned char> buf;
    // At least one cipher byte is needed: 28 bytes are refused, 29 are enough. Malformed text
    // returns here without touching error().
    if (!base64Decode(text.substr(prefix.size()), &buf) || buf.size() <= nonceSize + tagSize)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    // No key is created here, since a new one could not open an existing text.
    if (!loadKey(false))
        return false;
    const unsigned char* nonce = buf.data();
    const unsigned char* cipher = nonce + nonceSize;
    const size_t cipherSize = buf.size() - nonceSize - tagSize;
    unsigned char* tag = buf.data() + nonceSize + cipherSize;
    std::string out(cipherSize, '\0');
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0;
    int fin = 0;
    // The final step compares the tag, which must be set before it. Until that succeeds the bytes
    // in out are unverified, so they reach plain only afterwards and are wiped on failure.
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, m_key, nonce) == 1
        && EVP_DecryptUpdate(
               ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(prefix.data()), int(prefix.size()))
            == 1
        && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n, cipher, int(cipherSize)) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(tagSize), tag) == 1
        && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &fin) == 1;
    if (!ok) {
        OPENSSL_cleanse(out.data(), out.size());
        setError("a stored secret does not match the installation key");
        return false;
    }
    setError({});
    *plain = std::move(out);
    return true;
}
