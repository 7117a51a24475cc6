#pragma once
// One libcurl transfer with the checks every transfer of the program gets: certificates against
// the system's store (or the bundle named by CURL_CA_BUNDLE, as for the curl tool), SFTP host
// keys against known_hosts, TLS required on "ftps" and "ftpes" (explicit, on the control
// connection), credentials handed over apart from the URL, and error texts that never repeat
// them. The caller adds its own data callbacks on handle() between prepare() and perform().
// Blocking: run it on a thread of its own.

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace transfer
{

struct Endpoint {
    // http(s)://, ftp://, ftps:// or ftpes:// (both explicit TLS), sftp://; no user information.
    std::string url;
    std::string user; // empty: no login
    std::string password;
    int connectTimeoutMs = 15000;
    int idleTimeoutMs = 15000; // a transfer that moves nothing for this long ends
    std::string knownHostsFile; // empty: ~/.ssh/known_hosts
    std::string userAgent;
    // FTP with TLS: the transfer sends a file. libcurl closes an upload's data connection without
    // reading the TLS 1.3 session tickets the server sent on it; the kernel then resets the
    // connection and the server loses the file's end. Such uploads stay on TLS 1.2.
    bool upload = false;
};

enum class Scheme { Unknown, Http, Ftp, FtpTls, Sftp };
// The scheme of a URL text, letter case ignored.
Scheme schemeOf(std::string_view url);

class Session
{
public:
    // Bytes received and expected, sent and to send (0 when unknown); false stops the transfer.
    using Progress = std::function<bool(int64_t down, int64_t downTotal, int64_t up, int64_t upTotal)>;

    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Resets the handle and applies the endpoint. False for a scheme outside the list above.
    bool prepare(const Endpoint& endpoint, Progress progress = {});
    CURL* handle() const { return m_curl; }
    // Runs the prepared transfer; true when it succeeded.
    bool perform();

    bool cancelled() const { return m_cancelled; }
    CURLcode code() const { return m_code; }
    long responseCode() const;
    // Why the last transfer failed, for the user and the log; empty after success.
    const std::string& error() const { return m_error; }

private:
    static int onProgress(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow);
    static int onHostKey(CURL*, const curl_khkey*, const curl_khkey*, curl_khmatch match, void* self);

    CURL* m_curl = nullptr;
    Progress m_progress;
    Endpoint m_endpoint;
    std::string m_curlUrl, m_knownHosts, m_caBundle;
    char m_errorText[CURL_ERROR_SIZE] = {};
    std::string m_error, m_hostKeyProblem;
    CURLcode m_code = CURLE_OK;
    bool m_cancelled = false;
};

} // namespace transfer
