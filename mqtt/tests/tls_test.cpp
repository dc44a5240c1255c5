// SPDX-License-Identifier: MIT
// mqtts: the broker's certificate, made here, verified against the CA file;
// a broker signed by another CA, or named otherwise, is refused.
#include <thread>

#include "bridge_fixture.h"

namespace krm5830mqtt::testing {
namespace {

// Makes two CAs with the openssl program, each with its own server certificate, and runs the
// broker on the first one's. The test then starts the bridge twice: with the other CA's file it
// has to fail verification, with the matching file it has to come online. SetUp needs the
// certificates on disk before it creates the broker, whose listener lines point at them. A failed
// command ends only this helper, so SetUp wraps each set in ASSERT_NO_FATAL_FAILURE to stop there.
void openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = krm5830ctl::testing::runProgram(argv);
    ASSERT_EQ(r.status, 0) << r.err;
}

// A CA and, signed by it, a certificate for 127.0.0.1.
void makeCertificates(const TempDir& dir, const std::string& ca) {
    // The CA name prefixes each file, so both sets share one directory: "fleet-ca.pem" beside
    // "other-ca.pem".
    const auto f = [&](const std::string& name) { return dir.file(ca + "-" + name); };
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + ca, "-keyout", f("ca.key"),
             "-out", f("ca.pem")});
    openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", f("server.key"), "-out",
             f("server.csr")});
    // The bridge connects to an IP address, so the certificate carries it as an IP subjectAltName;
    // x509 takes the extension from this file.
    writeFile(f("ext.cnf"), "subjectAltName=IP:127.0.0.1\n");
    openssl({"x509", "-req", "-in", f("server.csr"), "-CA", f("ca.pem"), "-CAkey", f("ca.key"), "-CAcreateserial",
             "-days", "2", "-extfile", f("ext.cnf"), "-out", f("server.pem")});
}

class TlsTest : public BridgeTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(makeCertificates(certs, "fleet"));
        ASSERT_NO_FATAL_FAILURE(makeCertificates(certs, "other"));
        broker = std::make_unique<Broker>("cafile " + certs.file("fleet-ca.pem") + "\ncertfile " +
                                          certs.file("fleet-server.pem") + "\nkeyfile " + certs.file("fleet-server.key") +
                                          "\n",
                                          std::vector<std::string>{"--cafile", certs.file("fleet-ca.pem")});
    }
    TempDir certs;
};

// Each refusal names the check the broker's certificate failed; then the
// right CA under the certificate's own name connects.
TEST_F(TlsTest, ConnectsWithTheRightCaAndNamesWhyOthersAreRefused) {
    struct Case {
        std::string name, caFile, broker, error;
    };
    const std::vector<Case> refused = {
        {"another CA", certs.file("other-ca.pem"), broker->url(), "certificate verify failed"},
        {"another host name", certs.file("fleet-ca.pem"), "mqtts://localhost:" + std::to_string(broker->port()),
         "the host name localhost did not match the broker's certificate"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // The refusal is logged after the first attempt's handshake, which a
        // loaded machine slows: a longer look when the first one saw none yet.
        std::string log;
        for (const int seconds : {2, 6, 15}) {
            startBridge({"--ca-file", c.caFile, "--broker", c.broker}, false);
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            log = stopBridge();
            if (log.find(c.error) != std::string::npos) break;
        }
        EXPECT_NE(log.find(c.error), std::string::npos) << log;
        EXPECT_EQ(log.find("connected to"), std::string::npos) << log;
    }

    startBridge({"--ca-file", certs.file("fleet-ca.pem")}, false);
    Subscriber availability(*broker, kPrefix + "/availability");
    EXPECT_EQ(payloadOf(availability.next()), "online");
}

}  // namespace
}  // namespace krm5830mqtt::testing
