#pragma once

#include <filesystem>
#include <string>

namespace venquil::test {

// A throw-away certificate authority and a server certificate it signed for 127.0.0.1 and
// localhost, written as PEM files into a fresh temporary folder that is removed again.
class TestPki {
public:
    TestPki();
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    std::string ca_file() const { return (dir_ / "ca.pem").string(); }
    std::string cert_file() const { return (dir_ / "server.pem").string(); }
    std::string key_file() const { return (dir_ / "server.key").string(); }

    // One set per test process: key generation is the slow part.
    static const TestPki& shared();

private:
    std::filesystem::path dir_;
};

}  // namespace venquil::test
