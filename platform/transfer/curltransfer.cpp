/*
 * Runs one blocking libcurl transfer on an easy handle that is reused from one transfer to the
 * next. prepare() wipes the handle and sets the options for the URL's scheme, the caller then adds
 * its data callbacks, and perform() runs the transfer and turns a failure into one text. During
 * the run libcurl calls back into onProgress() and onHostKey(), which leave the reason for a stop
 * in m_cancelled and m_hostKeyProblem; perform() looks at these before libcurl's own text.
 */
#include "platform/transfer/curltransfer.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace transfer
{
namespace
{

// curl_global_init() sets up state for the whole process, so the first Session does it once, even
// when several threads create sessions at the same moment.
std::once_flag g_curlInit;

std::string lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Every occurrence of what by "***".
void hide(std::string& text, const std::string& what)
{
    if (what.empty())
        return;
    // The search resumes after the three stars just written; a password of "*" would otherwise
    // match its own replacement for ever. An empty text has to be turned away above, since find()
    // matches it everywhere.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 3))
        text.replace(at, what.size(), "***");
}

} // namespace

Scheme schemeOf(std::string_view url)
{
    const size_t colon = url.find("://");
    if (colon == std::string_view::npos)
        return Scheme::Unknown;
    const std::string s = lower(url.substr(0, colon));
    if (s == "http" || s == "https")
        return Scheme::Http;
    if (s == "ftp")
        return Scheme::Ftp;
    if (s == "ftps" || s == "ftpes")
        return Scheme::FtpTls;
    if (s == "sftp")
        return Scheme::Sftp;
    return Scheme::Unknown;
}

Session::Session()
{
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_curl = curl_easy_init();
}

Session::~Session()
{
    if (m_curl)
        curl_easy_cleanup(m_curl);
}

bool Session::prepare(const Endpoint& endpoint, Progress progress)
{
    m_endpoint = endpoint;
    m_progress = std::move(progress);
    m_error.clear();
    m_hostKeyProblem.clear();
    m_errorText[0] = 0;
    m_cancelled = false;
    m_code = CURLE_OK;
    const Scheme scheme = schemeOf(endpoint.url);
    if (!m_curl || scheme == Scheme::Unknown) {
        m_error = m_curl ? "Invalid Url" : "libcurl could not be started";
        return false;
    }
    CURL* c = m_curl;
    // Drops the options of the last transfer, the caller's callbacks among them, while libcurl
    // keeps its open connections for reuse.
    curl_easy_reset(c);
    // Explicit TLS on an FTP control connection: the URL says ftp, the option demands TLS.
    m_curlUrl = scheme == Scheme::FtpTls ? "ftp" + endpoint.url.substr(endpoint.url.find("://")) : endpoint.url;
    curl_easy_setopt(c, CURLOPT_URL, m_curlUrl.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR,
        scheme == Scheme::Http       ? "http,https"
            : scheme == Scheme::Sftp ? "sftp"
                                     : "ftp");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(endpoint.connectTimeoutMs));
    // libcurl takes this limit in whole seconds and 0 would turn it off: 15000 ms gives 15, and
    // 500 ms gives 1 instead of 0.
    const long idleSeconds = std::max(1L, long(endpoint.idleTimeoutMs / 1000));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Session::onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // The curl tool reads this variable but the library does not, so it is applied here; unset or
    // empty leaves libcurl's default store.
    const char* bundle = std::getenv("CURL_CA_BUNDLE");
    m_caBundle = bundle ? bundle : "";
    if (!m_caBundle.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, m_caBundle.c_str());
    if (!endpoint.userAgent.empty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, endpoint.userAgent.c_str());
    if (scheme == Scheme::FtpTls) {
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        // Lower and upper bound are both 1.2, as the lower one alone would still let 1.3 be
        // negotiated.
        if (endpoint.upload)
            curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2));
    }
    if (scheme == Scheme::Ftp || scheme == Scheme::FtpTls)
        curl_easy_setopt(c, CURLOPT_FTP_RESPONSE_TIMEOUT, idleSeconds);
    if (scheme == Scheme::Sftp) {
        const char* home = std::getenv("HOME");
        m_knownHosts = !endpoint.knownHostsFile.empty() ? endpoint.knownHostsFile
            : home                                      ? std::string(home) + "/.ssh/known_hosts"
                                                        : std::string("/nonexistent/known_hosts");
        curl_easy_setopt(c, CURLOPT_SSH_AUTH_TYPES, long(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
        curl_easy_setopt(c, CURLOPT_SSH_KNOWNHOSTS, m_knownHosts.c_str());
        curl_easy_setopt(c, CURLOPT_SSH_KEYFUNCTION, &Session::onHostKey);
        curl_easy_setopt(c, CURLOPT_SSH_KEYDATA, this);
    }
    if (!endpoint.user.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, endpoint.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, endpoint.password.c_str());
        if (scheme == Scheme::Http)
            curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    }
    // libcurl keeps this pointer and writes to it during the transfer, so the buffer is a member
    // that lives as long as the handle.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_errorText);
    return true;
}

bool Session::perform()
{
    if (!m_curl || m_curlUrl.empty()) {
        if (m_error.empty())
            m_error = "Invalid Url";
        return false;
    }
    m_errorText[0] = 0;
    m_code = curl_easy_perform(m_curl);
    if (m_code == CURLE_OK) {
        m_error.clear();
        return true;
    }
    // A stop by one of the callbacks comes back as a general libcurl error, so the causes they
    // noted take precedence over its text.
    if (m_cancelled)
        m_error = "Cancelled";
    else if (!m_hostKeyProblem.empty())
        m_error = m_hostKeyProblem;
    else
        m_error = m_errorText[0] ? m_errorText : curl_easy_strerror(m_code);
    // The password goes first: with user "bob" and password "bob12", hiding the user first would
    // leave "***12", in which the password is no longer found.
    hide(m_error, m_endpoint.password);
    hide(m_error, m_endpoint.user);
    return false;
}

long Session::responseCode() const
{
    long status = 0;
    if (m_curl)
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

int Session::onProgress(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow)
{
    auto* s = static_cast<Session*>(self);
    // libcurl passes each total before its current count, Progress takes them the other way round.
    // A non-zero return makes libcurl end the transfer with an error, and m_cancelled lets
    // perform() report that as a cancel.
    if (s->m_progress && !s->m_progress(dlNow, dlTotal, ulNow, ulTotal)) {
        s->m_cancelled = true;
        return 1;
    }
    return 0;
}

// Known hosts only: an unknown or changed key is refused with a message that names it.
int Session::onHostKey(CURL*, const curl_khkey*, const curl_khkey*, curl_khmatch match, void* self)
{
    auto* s = static_cast<Session*>(self);
    if (match == CURLKHMATCH_OK)
        return CURLKHSTAT_FINE;
    s->m_hostKeyProblem = match == CURLKHMATCH_MISMATCH
        ? "The server's host key differs from the one in known_hosts: refused"
        : "The server's host key is not in known_hosts: refused (add it with ssh-keyscan after checking its "
          "fingerprint)";
    return CURLKHSTAT_REJECT;
}

} // namespace transfer
