// Source client against icecast2 on loopback: Icecast and its Shoutcast v1 port, MPEG Layer II
// and AAC, the "song" metadata, a wrong password, and TLS.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/transports/peers.h"
#include "engine/transports/shout_client.h"
#include "engine/transports/shout_framer.h"

namespace
{

using peers::Peer;

// The environment fills these globals once before the first test, and the tests read them. An
// empty g_dir or a null g_ice means the set-up ended early.
std::string g_dir;
int g_port = 0; // plain listeners; Shoutcast sources on g_port + 1
int g_tls_port = 0; // TLS listeners
Peer* g_ice = nullptr;
std::vector<uint8_t> g_mp2;
std::vector<uint8_t> g_aac;

// Cuts a media file into whole frames. It does not search for the next header: the first bytes
// that are no header, or a frame that runs past the end, finish the list, so data must begin with
// a frame.
std::vector<std::vector<uint8_t>> frames_of(const std::vector<uint8_t>& data)
{
    std::vector<std::vector<uint8_t>> out;
    size_t pos = 0;
    // Seven bytes is the length of an ADTS header, the longest one shout_frame_header looks at;
    // fewer must not be handed to it.
    while (pos + 7 <= data.size()) {
        int len, samples, rate;
        if (!shout_frame_header(data.data() + pos, &len, &samples, &rate) || pos + len > data.size())
            break;
        out.emplace_back(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + len));
        pos += static_cast<size_t>(len);
    }
    return out;
}

// If curl fails, the result is an empty text, which callers treat like a status without the entry
// they look for.
std::string status_json()
{
    return peers::run("curl -s --max-time 3 http://127.0.0.1:" + std::to_string(g_port) + "/status-json.xsl");
}

// The status object of one mount, or empty. Asks up to tries times, 50 ms apart, until want shows in it.
std::string source_status(const std::string& mount, const std::string& want = "\"title\"", int tries = 40)
{
    std::string object;
    for (int i = 0; i < tries; ++i) {
        const std::string json = status_json();
        const std::string key = "\"listenurl\":\"http://127.0.0.1:" + std::to_string(g_port) + mount + "\"";
        const auto at = json.find(key);
        if (at != std::string::npos) {
            // Takes the nearest brace on each side of the listenurl. That gives the whole entry as
            // long as a source object has no further object inside it.
            const auto begin = json.rfind('{', at);
            const auto end = json.find('}', at);
            object = json.substr(begin, end - begin + 1);
            if (object.find(want) != std::string::npos)
                return object;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Reached when want did not show up in time. The last entry seen is returned all the same, so
    // a failing test can print it; it is empty if the mount was not listed at all.
    return object;
}

// Prepares one server for all tests of this program: certificate, two test tones, configuration,
// then the start. If a step fails it simply returns, and the fixture below skips the tests when
// the status page does not answer.
class IcecastEnv : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (!peers::have("icecast2") || !peers::have("ffmpeg") || !peers::have("curl") || !peers::have("openssl"))
            return;
        g_dir = peers::temp_dir("ice");
        const std::string d = g_dir;
        int st = 0;
        peers::run("cd " + d
                + " && timeout 20 openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                  "-nodes -keyout key.pem -out cert.pem -days 2 -subj /CN=127.0.0.1 "
                  "-addext subjectAltName=IP:127.0.0.1 2>/dev/null && cat cert.pem key.pem > ice.pem && "
                  "chmod 644 ice.pem",
            &st);
        if (st != 0)
            return;
        // Two seconds of Layer II at 48000 Hz are about 83 frames of 24 ms, and the AAC tone has
        // about 86 of 23.2 ms. Both lie above the 50 frames that stream_and_listen asks for.
        peers::run("timeout 20 ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i "
                   "sine=frequency=1000:duration=2 -ac 2 -ar 48000 -c:a mp2 -b:a 192k -f mp2 -y "
            + d + "/tone.mp2");
        peers::run("timeout 20 ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i "
                   "sine=frequency=1000:duration=2 -ac 2 -ar 44100 -c:a aac -b:a 128k -f adts -y "
            + d + "/tone.aac");
        g_mp2 = peers::read_file(d + "/tone.mp2");
        g_aac = peers::read_file(d + "/tone.aac");

        // A pair is needed because the server opens the port above this one for Shoutcast sources.
        g_port = peers::free_port(SOCK_STREAM, true);
        g_tls_port = peers::free_port(SOCK_STREAM);
        mkdir((d + "/log").c_str(), 0777);
        // The mode given to mkdir is reduced by the umask, so it is set again; the server may run
        // as another user and must be able to write its log there.
        chmod((d + "/log").c_str(), 0777);
        const bool root = getuid() == 0;
        std::ofstream cfg(d + "/icecast.xml");
        // The shoutcast-mount entry decides where a Shoutcast source appears, since that protocol
        // sends no mount. The changeowner part is written only for root, because Icecast refuses
        // to run as root.
        cfg << "<icecast><location>test</location><admin>test@localhost</admin><hostname>127.0.0.1</hostname>"
               "<limits><clients>20</clients><sources>10</sources><source-timeout>10</source-timeout></limits>"
               "<authentication><source-password>hackme</source-password><relay-password>hackme</relay-password>"
               "<admin-user>admin</admin-user><admin-password>hackme</admin-password></authentication>"
               "<listen-socket><port>"
            << g_port
            << "</port><bind-address>127.0.0.1</bind-address>"
               "<shoutcast-mount>/sc.mp3</shoutcast-mount></listen-socket>"
               "<listen-socket><port>"
            << g_tls_port
            << "</port><bind-address>127.0.0.1</bind-address>"
               "<ssl>1</ssl></listen-socket>"
               "<paths><basedir>/usr/share/icecast2</basedir><logdir>"
            << d
            << "/log</logdir>"
               "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>"
               "<ssl-certificate>"
            << d
            << "/ice.pem</ssl-certificate></paths>"
               "<logging><accesslog>access.log</accesslog><errorlog>-</errorlog><loglevel>3</loglevel></logging>"
               "<security><chroot>0</chroot>"
            << (root ? "<changeowner><user>icecast2</user><group>icecast</group></changeowner>" : "")
            << "</security></icecast>\n";
        // Flushes the text to disk before the server is started and reads it.
        cfg.close();
        g_ice = new Peer;
        // The timeout program ends the server after 300 seconds, even if the test program dies
        // before TearDown.
        if (!g_ice->start({ "timeout", "-k", "2", "300", "icecast2", "-c", d + "/icecast.xml" }, d + "/icecast.out"))
            return;
        // Ready once the status page parses.
        for (int i = 0; i < 300; ++i) {
            // All three ports have to be open, not just the one with the status page, or the first
            // Shoutcast or TLS test could come too early. After 300 rounds the loop ends without
            // an error.
            if (status_json().find("\"icestats\"") != std::string::npos && peers::port_taken(SOCK_STREAM, g_tls_port)
                && peers::port_taken(SOCK_STREAM, g_port + 1))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    void TearDown() override
    {
        // The server is stopped before the folder with its log and certificate is removed.
        if (g_ice) {
            g_ice->stop();
            delete g_ice;
            g_ice = nullptr;
        }
        if (!g_dir.empty())
            std::filesystem::remove_all(g_dir);
    }
};

class Icecast : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Asked again before each test, so a server that did not start, or has died since, leads
        // to a skip that shows its log.
        if (!g_ice || status_json().find("\"icestats\"") == std::string::npos)
            GTEST_SKIP() << "icecast2 not running: " << (g_ice ? g_ice->log() : std::string("missing"));
    }

    std::unique_ptr<ShoutClient> client(int type, int codec, const char* mount, const char* password = "hackme",
        const char* title = nullptr, const char* user = nullptr)
    {
        // Kept in a member because the settings hold only a pointer to the text; a local string
        // would be gone when this function returns.
        server_ = "127.0.0.1:" + std::to_string(g_port);
        ShoutSettings s;
        s.connection_type = type;
        s.codec = codec;
        // Matches the rates of the two tones made by the environment.
        s.bit_rate = codec == 0 ? 192000 : 128000;
        s.server = server_.c_str();
        s.user = user;
        s.password = password;
        s.mount = mount;
        s.description = "Brenva test";
        s.stream_title = title;
        auto c = std::make_unique<ShoutClient>();
        shout_client_create(c.get(), &s);
        return c;
    }

    // Streams the frames at four times real time while curl listens on the mount; returns what the
    // listener got. The status object of the mount, read mid-stream, lands in status.
    std::string stream_and_listen(ShoutClient* c, const std::vector<uint8_t>& media, const std::string& mount,
        const std::string& out_name, std::string* status)
    {
        const std::string out = g_dir + "/" + out_name;
        Peer listener;
        // Called after shout_connect, so the mount already exists when curl asks for it.
        listener.start({ "timeout", "-k", "2", "15", "curl", "-s", "-o", out,
                           "http://127.0.0.1:" + std::to_string(g_port) + mount },
            g_dir + "/" + out_name + ".curl.log");
        const auto frames = frames_of(media);
        EXPECT_GT(frames.size(), 50u);
        int n = 0;
        for (const auto& f : frames) {
            EXPECT_EQ(shout_send(c, f.data(), static_cast<int>(f.size())), kShoutSent) << "frame " << n;
            int len, samples, rate;
            shout_frame_header(f.data(), &len, &samples, &rate);
            // A quarter of the play time: 1152 samples at 48000 Hz last 24 ms, so the pause is
            // 1152 x 250000 / 48000 = 6000 us.
            std::this_thread::sleep_for(std::chrono::microseconds(samples * 250000LL / rate));
            // Halfway through, the source is surely on air; after the stop the mount would be gone
            // from the status page.
            if (++n == static_cast<int>(frames.size()) / 2 && status)
                *status = source_status(mount);
        }
        EXPECT_GT(c->bytes_sent.load(), media.size() / 2);
        // When the source leaves, the server ends the listener's connection and curl exits by
        // itself. That also means the output file is complete before the caller probes it.
        shout_stop(c);
        EXPECT_TRUE(listener.wait_exit(10000)) << "the listener did not end with the source";
        listener.stop();
        return out;
    }

    // Gives one line such as codec_name=mp2|sample_rate=48000|channels=2. Error output is merged
    // in, so a file that cannot be read shows its reason in the failed check.
    static std::string probe(const std::string& file)
    {
        return peers::run(
            "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of compact=p=0 " + file + " 2>&1");
    }

    std::string server_;
};

} // namespace

TEST_F(Icecast, Mp2StreamWithTitle)
{
    auto c = client(kShoutIcecast, 0, "/live.mp2", "hackme", "Morning Show");
    ASSERT_EQ(shout_connect(c.get()), 0) << c->error;
    EXPECT_EQ(shout_client_state(c.get()), 1);
    std::string status;
    const auto out = stream_and_listen(c.get(), g_mp2, "/live.mp2", "live.mp2", &status);
    EXPECT_NE(status.find("\"server_type\":\"audio/mpeg\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"title\":\"Morning Show\""), std::string::npos) << status;
    // The test sets no genre, so this text comes from the client's own defaults.
    EXPECT_NE(status.find("\"genre\":\"Live Radio\""), std::string::npos) << status;
    const auto p = probe(out);
    EXPECT_NE(p.find("codec_name=mp2|sample_rate=48000|channels=2"), std::string::npos) << p;
    // The frame count is still there after shout_stop.
    EXPECT_GT(c->framer.frames, 50u);
}

TEST_F(Icecast, AacStreamIsAnnouncedAsAac)
{
    // The mount has no slash, the user is empty and there is no title. The login must work all the
    // same, the mount must appear as /live.aac, and the status must show a title this test did not
    // set.
    auto c = client(kShoutIcecast, 25, "live.aac", "hackme", nullptr, "");
    ASSERT_EQ(shout_connect(c.get()), 0) << c->error;
    std::string status;
    const auto out = stream_and_listen(c.get(), g_aac, "/live.aac", "live.aac", &status);
    EXPECT_NE(status.find("\"server_type\":\"audio/aac\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"title\":\"Tolmo\""), std::string::npos) << status;
    const auto p = probe(out);
    EXPECT_NE(p.find("codec_name=aac|sample_rate=44100|channels=2"), std::string::npos) << p;
}

TEST_F(Icecast, HeAacIsAnnouncedAsAacPlus)
{
    // The frames are the plain AAC tone. The announced type has to follow the codec number in the
    // settings, here 3, and not what the stream contains.
    auto c = client(kShoutIcecast, 3, "/he.aac");
    ASSERT_EQ(shout_connect(c.get()), 0) << c->error;
    const auto frames = frames_of(g_aac);
    for (size_t i = 0; i < 20 && i < frames.size(); ++i)
        shout_send(c.get(), frames[i].data(), static_cast<int>(frames[i].size()));
    // Waits for server_type and not for the default title, as the announced type is all this test
    // needs.
    const auto status = source_status("/he.aac", "server_type");
    EXPECT_NE(status.find("\"server_type\":\"audio/aacp\""), std::string::npos) << status;
    shout_stop(c.get());
}

TEST_F(Icecast, ShoutcastPortStreamsMp2)
{
    // No mount is given; the stream turns up at /sc.mp3 because the server's configuration says
    // so. The client gets the same g_port as for Icecast, although Shoutcast sources log in one
    // port higher.
    auto c = client(kShoutShoutcast, 0, nullptr, "hackme", "Shout Title");
    ASSERT_EQ(shout_connect(c.get()), 0) << c->error;
    std::string status;
    const auto out = stream_and_listen(c.get(), g_mp2, "/sc.mp3", "sc.mp2", &status);
    EXPECT_NE(status.find("\"server_type\":\"audio/mpeg\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"title\":\"Shout Title\""), std::string::npos) << status;
    const auto p = probe(out);
    EXPECT_NE(p.find("codec_name=mp2|sample_rate=48000|channels=2"), std::string::npos) << p;
}

TEST_F(Icecast, WrongPasswordIsALoginFailure)
{
    for (int type : { kShoutIcecast, kShoutShoutcast }) {
        auto c = client(type, 0, "/wrong.mp2", "not-the-password");
        EXPECT_EQ(shout_connect(c.get()), kShoutLoginFailed) << type << " " << c->error;
        EXPECT_EQ(c->fd, -1);
        EXPECT_EQ(shout_client_state(c.get()), 0);
        const auto f = frames_of(g_mp2).at(0);
        EXPECT_EQ(shout_send(c.get(), f.data(), static_cast<int>(f.size())), kShoutDropped);
    }
    // A mount that is on air already is refused as well.
    auto first = client(kShoutIcecast, 0, "/busy.mp2");
    ASSERT_EQ(shout_connect(first.get()), 0);
    // The password is right this time, so the refusal comes from the occupied mount alone; the
    // client reports it with the same code as a wrong password.
    auto second = client(kShoutIcecast, 0, "/busy.mp2");
    EXPECT_EQ(shout_connect(second.get()), kShoutLoginFailed) << second->error;
    shout_stop(first.get());
}

TEST_F(Icecast, TlsWithTheServersCertificate)
{
    const std::string tls_server = "127.0.0.1:" + std::to_string(g_tls_port);
    const std::string ca = g_dir + "/cert.pem";
    ShoutSettings s;
    s.codec = 0;
    s.bit_rate = 192000;
    s.server = tls_server.c_str();
    s.password = "hackme";
    s.mount = "/tls.mp2";
    s.stream_title = "Over TLS";
    s.tls = 1;
    // The certificate is self-signed, so it serves as its own authority and the client can check
    // the server against this one file.
    s.ca_file = ca.c_str();
    auto c = std::make_unique<ShoutClient>();
    shout_client_create(c.get(), &s);
    ASSERT_EQ(shout_connect(c.get()), 0) << c->error;
    const auto frames = frames_of(g_mp2);
    // Takes the first 40 frames without a check of the size; the two-second tone has about twice
    // as many.
    for (size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(shout_send(c.get(), frames[i].data(), static_cast<int>(frames[i].size())), kShoutSent);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto status = source_status("/tls.mp2");
    EXPECT_NE(status.find("\"title\":\"Over TLS\""), std::string::npos) << status;
    shout_stop(c.get());

    // Without the server's certificate among the trusted ones there is no login.
    s.ca_file = nullptr;
    // A mount of its own for the two attempts that must fail, so a login that got through would
    // show on the status page.
    s.mount = "/tls2.mp2";
    auto untrusted = std::make_unique<ShoutClient>();
    shout_client_create(untrusted.get(), &s);
    // The attempt ends in the TLS handshake, before the login, so the result is a socket error and
    // not a failed login.
    EXPECT_EQ(shout_connect(untrusted.get()), kShoutSocketError);
    EXPECT_NE(std::strstr(untrusted->error, "certificate"), nullptr) << untrusted->error;

    // A server without TLS on that port: no fall-back to plain text.
    const std::string plain_server = "127.0.0.1:" + std::to_string(g_port);
    s.server = plain_server.c_str();
    // The certificate is trusted again, so the missing TLS on the server's side is the only reason
    // left to fail.
    s.ca_file = ca.c_str();
    auto plain = std::make_unique<ShoutClient>();
    shout_client_create(plain.get(), &s);
    EXPECT_EQ(shout_connect(plain.get()), kShoutSocketError) << plain->error;
    // The word "never" is not expected in any entry, and one try is enough: an empty result means
    // that neither attempt brought the mount on air.
    EXPECT_EQ(source_status("/tls2.mp2", "never", 1), "");
}

// The program has its own main because the environment must be registered before the tests run.
// GoogleTest takes ownership of the object, so it must not be deleted here.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new IcecastEnv);
    return RUN_ALL_TESTS();
}
