#pragma once
// The machine's key store for user secrets: a random 256-bit key made on first use and kept
// in a file that only the user can read (mode 0600), and AES-256-GCM under that key.
// Stands in for the Windows persisted CNG key.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

class InstallationKeyStore
{
public:
    static constexpr size_t keySize = 32; // [bytes]
    static constexpr size_t nonceSize = 12; // [bytes]
    static constexpr size_t tagSize = 16; // [bytes]
    // Text form of a sealed secret: this prefix, then base64 of nonce, cipher text and tag.
    // '$' never occurs in base64, so the form cannot be mistaken for another stored text.
    static constexpr std::string_view prefix = "$bs1$";

    explicit InstallationKeyStore(std::string keyFile);
    ~InstallationKeyStore();
    InstallationKeyStore(const InstallationKeyStore&) = delete;
    InstallationKeyStore& operator=(const InstallationKeyStore&) = delete;

    // Any thread. The sealed text of plain (not empty); empty when the key cannot be had or
    // created (error() says why).
    std::string seal(std::string_view plain);
    // Any thread. True and the plain bytes when text is a sealed text made under this key.
    bool open(std::string_view text, std::string* plain);
    static bool isSealed(std::string_view text) { return text.substr(0, prefix.size()) == prefix; }

    std::string error() const;
    const std::string& keyFile() const { return m_keyFile; }

private:
    bool loadKey(bool create);
    bool readKeyFile(bool* missing);
    bool createKeyFile();
    void setError(std::string text);

    std::string m_keyFile;
    mutable std::mutex m_lock;
    unsigned char m_key[keySize] = {};
    bool m_haveKey = false;
    std::string m_error;
};
