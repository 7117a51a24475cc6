// HTTP digest answers (RFC 2617 / RFC 3261 22.4) to 401 and 407 challenges.
#include "engine/sip/sipstack_p.h"
#include "logging/log.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sipstack_detail
{

namespace
{

// Writes the digest as lower-case hex, high nibble first, so byte 0x0a becomes 0a. The text form
// matters because add_digest feeds it into the next hash as well as into the header.
std::string md5_hex(const std::string& in)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(in.data(), in.size(), d, &n, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
    }
    return out;
}

// Escapes quotes and backslashes and drops line breaks, so that a value taken from a challenge
// cannot end its quoted parameter early. Longer values are cut to fit the buffer.
std::string clean(const std::string& v)
{
    char buf[1024];
    sip_quote_text(v.c_str(), buf, sizeof buf);
    return buf;
}

// Compares whole list items without regard to case, so auth-int does not count as auth. For
// "auth-int, auth" the second item is trimmed of its leading blank and matches.
bool has_token(const std::string& list, const char* token)
{
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos)
            end = list.size();
        std::string t = list.substr(pos, end - pos);
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
            t.erase(0, 1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
            t.pop_back();
        if (strcasecmp(t.c_str(), token) == 0)
            return true;
        pos = end + 1;
    }
    return false;
}

// The next count of a nonce: 1 for a new one, one more for each use.
std::string next_count(SipStack* s, const std::string& realm, const std::string& nonce)
{
    auto it = std::find_if(
        s->nonces.begin(), s->nonces.end(), [&](const NonceUse& u) { return u.realm == realm && u.nonce == nonce; });
    NonceUse use;
    if (it != s->nonces.end()) {
        use = *it;
        // Taken out here and appended again below, which keeps the list in order of last use; the
        // trimming at the front then drops the nonce unused for longest.
        s->nonces.erase(it);
    } else {
        use.realm = realm;
        use.nonce = nonce;
    }
    ++use.count;
    char text[16];
    // The count travels as eight hex digits: the first use of a nonce gives 00000001, the tenth
    // 0000000a.
    std::snprintf(text, sizeof text, "%08x", use.count);
    s->nonces.push_back(use);
    while (s->nonces.size() > kNoncesKept)
        s->nonces.pop_front();
    return text;
}

} // namespace

// Answers the first challenge header of a 401 or 407 by adding one credentials header to req. On
// false req has gained no header, and the caller still owns it.
bool add_digest(SipStack* s, osip_message_t* req, const osip_message_t* challenge, bool from_registrar)
{
    osip_www_authenticate_t* w = nullptr;
    const bool proxy = challenge->status_code == 407;
    if (proxy)
        osip_message_get_proxy_authenticate(challenge, 0, &w);
    else
        osip_message_get_www_authenticate(challenge, 0, &w);
    if (!w || !w->auth_type || strcasecmp(w->auth_type, "Digest") != 0 || !w->nonce)
        return false;
    const std::string realm = unquote(w->realm);
    const std::string nonce = unquote(w->nonce);
    const std::string algorithm = w->algorithm ? unquote(w->algorithm) : "MD5";
    const std::string qops = w->qop_options ? unquote(w->qop_options) : "";
    const bool sess = strcasecmp(algorithm.c_str(), "MD5-sess") == 0;
    // A challenge without an algorithm counts as MD5; anything but MD5 and MD5-sess is left
    // unanswered.
    if (!sess && strcasecmp(algorithm.c_str(), "MD5") != 0) {
        log_printf(3, "sip: digest algorithm %s is not supported", algorithm.c_str());
        return false;
    }
    const bool qop_auth = has_token(qops, "auth");
    // A server that offers only auth-int cannot be answered. One that names no qop gets the older
    // form without cnonce and count.
    if (!qops.empty() && !qop_auth)
        return false;

    // Credentials of this realm. Credentials without one answer whatever realm challenges a
    // REGISTER of ours (the registrar and any proxy on its path), and later the same realms
    // only: another peer challenging a call in a realm of its own learns nothing.
    AuthInfo* cred = nullptr;
    const auto knows = [&](const AuthInfo& a) {
        return (!a.realm.empty() && a.realm == realm)
            || (a.realm.empty() && std::find(a.learnt.begin(), a.learnt.end(), realm) != a.learnt.end());
    };
    for (auto& a : s->auth)
        if (knows(a)) {
            cred = &a;
            break;
        }
    if (!cred && from_registrar) {
        const char* user = req->from && req->from->url ? req->from->url->username : nullptr;
        // The first entry without a realm is the fallback, and an entry whose username equals the
        // user of our From header replaces it.
        for (auto& a : s->auth)
            if (a.realm.empty() && (!cred || (user && a.username == user)))
                cred = &a;
        if (cred) {
            // From now on knows() accepts this realm for these credentials, also when
            // from_registrar is false.
            cred->learnt.push_back(realm);
            log_printf(4, "sip: credentials of %s answer realm %s", cred->username.c_str(), realm.c_str());
        }
    }
    if (!cred) {
        log_printf(3, "sip: no credentials for realm %s", realm.c_str());
        return false;
    }
    char* uri_text = nullptr;
    if (!req->req_uri || osip_uri_to_str(req->req_uri, &uri_text) != 0 || !uri_text)
        return false;
    // Copied so that osip's buffer can be freed at once. The same text goes into the hash and into
    // the uri parameter.
    const std::string uri = uri_text;
    osip_free(uri_text);
    const std::string user = cred->userid.empty() ? cred->username : cred->userid;
    const std::string cnonce = random_token(8);
    const std::string nc = next_count(s, realm, nonce);
    std::string ha1 = md5_hex(user + ":" + realm + ":" + cred->password);
    // The session variant binds the password hash to this nonce and cnonce, so the cnonce must
    // exist before this step.
    if (sess)
        ha1 = md5_hex(ha1 + ":" + nonce + ":" + cnonce);
    const std::string ha2 = md5_hex(std::string(req->sip_method) + ":" + uri);
    // With qop the hash covers nc and cnonce, so the header below must carry exactly these two
    // strings or the server computes another result.
    const std::string response = qop_auth ? md5_hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2)
                                          : md5_hex(ha1 + ":" + nonce + ":" + ha2);
    std::string v = "Digest username=\"" + clean(user) + "\", realm=\"" + clean(realm) + "\", nonce=\"" + clean(nonce)
        + "\", uri=\"" + clean(uri) + "\", response=\"" + response + "\", algorithm=" + (sess ? "MD5-sess" : "MD5");
    if (qop_auth)
        v += ", cnonce=\"" + cnonce + "\", qop=auth, nc=" + nc;
    // The server's opaque value goes back unchanged in meaning: unquoted first, then escaped
    // again.
    if (w->opaque)
        v += ", opaque=\"" + clean(unquote(w->opaque)) + "\"";
    const int r
        = proxy ? osip_message_set_proxy_authorization(req, v.c_str()) : osip_message_set_authorization(req, v.c_str());
    return r == 0;
}

} // namespace sipstack_detail
