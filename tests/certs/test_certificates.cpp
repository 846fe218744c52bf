#include "test_certificates.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace certs_test {

TempDir::TempDir() {
    char pattern[] = "/tmp/brenik-certs-XXXXXX";
    char* made = ::mkdtemp(pattern);
    if (!made) std::abort();
    path_ = made;
}

TempDir::~TempDir() { run("rm -rf " + shell_quote(path_)); }

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

int run(const std::string& command, std::string* out) {
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, got);
    int status = ::pclose(pipe);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string must_run(const std::string& command) {
    std::string out;
    int status = run(command, &out);
    if (status != 0) {
        ADD_FAILURE() << "command failed (" << status << "): " << command;
        throw std::runtime_error("command failed: " + command);
    }
    return out;
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

MadeCertificate make_certificate(const TempDir& dir, const std::string& name,
                                 const std::string& options, const std::string& key) {
    MadeCertificate made{dir.file(name + ".key.pem"), dir.file(name + ".pem"), dir.file(name + ".der")};
    std::string newkey = key == "ec" ? "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
                                     : "-newkey " + key;
    must_run("openssl req -x509 " + newkey + " -nodes -days 30 -keyout " + shell_quote(made.key_pem) +
             " -out " + shell_quote(made.cert_pem) + " " + options);
    must_run("openssl x509 -in " + shell_quote(made.cert_pem) + " -outform DER -out " +
             shell_quote(made.cert_der));
    return made;
}

MadeCertificate make_python_certificate(const TempDir& dir, const std::string& name,
                                        const std::string& subject, const std::string& issuer,
                                        int not_before_days, int not_after_days,
                                        const std::string& extra, int serial) {
    MadeCertificate made{dir.file(name + ".key.pem"), dir.file(name + ".pem"), dir.file(name + ".der")};
    std::ostringstream script;
    script << "import datetime\n"
              "from cryptography import x509\n"
              "from cryptography.x509.oid import NameOID\n"
              "from cryptography.x509.name import _ASN1Type\n"
              "from cryptography.hazmat.primitives import hashes, serialization\n"
              "from cryptography.hazmat.primitives.asymmetric import rsa\n"
              "A = x509.NameAttribute\n"
              "key = rsa.generate_private_key(public_exponent=65537, key_size=2048)\n"
              "now = datetime.datetime.utcnow()\n"
              "b = x509.CertificateBuilder().subject_name(x509.Name("
           << subject << ")).issuer_name(x509.Name(" << issuer
           << ")).public_key(key.public_key()).serial_number(" << serial
           << ").not_valid_before(now + datetime.timedelta(days=" << not_before_days
           << ")).not_valid_after(now + datetime.timedelta(days=" << not_after_days << "))\n"
           << extra << "\n"
              "cert = b.sign(key, hashes.SHA256())\n"
              "open('" << made.key_pem << "', 'wb').write(key.private_bytes(serialization.Encoding.PEM, "
              "serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))\n"
              "open('" << made.cert_pem << "', 'wb').write(cert.public_bytes(serialization.Encoding.PEM))\n"
              "open('" << made.cert_der << "', 'wb').write(cert.public_bytes(serialization.Encoding.DER))\n";
    std::string script_path = dir.file(name + ".py");
    write_text(script_path, script.str());
    must_run("/usr/bin/python3 " + shell_quote(script_path));
    return made;
}

std::string make_p12(const TempDir& dir, const std::string& name, const MadeCertificate& made,
                     const std::string& password, const std::string& options) {
    std::string path = dir.file(name + ".p12");
    std::string inkey = options.find("-nokeys") == std::string::npos
                            ? " -inkey " + shell_quote(made.key_pem) : "";
    must_run("openssl pkcs12 -export" + inkey + " -in " + shell_quote(made.cert_pem) + " -out " +
             shell_quote(path) + " -passout " + shell_quote("pass:" + password) + " " + options);
    return path;
}

}  // namespace certs_test
