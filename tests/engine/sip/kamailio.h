#pragma once
// A kamailio registrar with digest authentication on a free loopback port, for interop tests.
#include "peer.h"
#include "sip_test_util.h"

#include <fstream>
#include <sstream>
#include <string>

inline std::string read_all(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Kamailio
{
public:
    // tcp: also on TCP; tls: on TLS instead of TCP, with a fresh self-signed certificate;
    // max_expires: the longest registration it grants [s].
    bool start(bool tcp = false, bool tls = false, int max_expires = 3600)
    {
        tcp_ = tcp || tls;
        dir_ = temp_dir();
        port_ = free_port_block("127.0.0.1", 1);
        std::string cfg = read_all(data_file("kamailio.cfg.in"));
        for (auto [key, value] :
            { std::pair<std::string, std::string> { "@PORT@", std::to_string(port_) }, { "@RUNDIR@", dir_ },
                { "@TCP_LISTEN@", tcp && !tls ? "listen=tcp:127.0.0.1:" + std::to_string(port_) : "" },
                { "@TLS_LISTEN@", tls ? "enable_tls=yes\nlisten=tls:127.0.0.1:" + std::to_string(port_) : "" },
                { "@TLS_MODULE@",
                    tls ? "loadmodule \"tls.so\"\nmodparam(\"tls\", \"config\", \"" + dir_ + "/tls.cfg\")" : "" },
                { "@NO_TCP@", tcp || tls ? "no" : "yes" }, { "@MAX_EXPIRES@", std::to_string(max_expires) } })
            for (size_t p; (p = cfg.find(key)) != std::string::npos;)
                cfg.replace(p, key.size(), value);
        std::ofstream(dir_ + "/kamailio.cfg") << cfg;
        if (tls) {
            TestPeer gen;
            gen.start(
                { "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", dir_ + "/key.pem", "-out", dir_ + "/cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1" },
                dir_ + "/openssl.log");
            if (gen.wait_exit(10000) != 0)
                return false;
            std::ofstream(dir_ + "/tls.cfg") << "[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\n"
                                                "require_certificate = no\nprivate_key = "
                    + dir_
                    + "/key.pem\n"
                      "certificate = "
                    + dir_ + "/cert.pem\n";
        }
        return launch();
    }
    void stop() { peer_.stop(); }
    // Starts the stopped registrar again on the same port, with nobody registered.
    bool restart()
    {
        peer_.stop();
        return launch();
    }
    int port() const { return port_; }
    std::string log() { return read_all(dir_ + "/kam.log"); }
    std::string contacts()
    {
        TestPeer cmd;
        cmd.start({ "kamcmd", "-s", "unix:" + dir_ + "/kamailio_ctl", "ul.dump", "brief" }, dir_ + "/ul.txt");
        cmd.wait_exit(3000);
        return read_all(dir_ + "/ul.txt");
    }

private:
    bool launch()
    {
        if (!peer_.start({ "timeout", "-k", "2", "60", "kamailio", "-DD", "-E", "-f", dir_ + "/kamailio.cfg", "-Y",
                             dir_, "-P", dir_ + "/kamailio.pid" },
                dir_ + "/kam.log"))
            return false;
        return wait_port("127.0.0.1", port_, 5000) && (!tcp_ || wait_port("127.0.0.1", port_, 5000, SOCK_STREAM));
    }

    bool tcp_ = false;
    TestPeer peer_;
    std::string dir_;
    int port_ = 0;
};
