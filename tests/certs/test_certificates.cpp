/*
 * Makes certificates, keys and PKCS#12 files by running openssl or a generated Python script
 * through the shell. Each function derives its file paths from the given folder and name, runs the
 * commands and returns the paths, not the contents. A MadeCertificate from either maker can be
 * passed on to make_p12. The files live in the caller's TempDir, and using a name twice in one
 * folder overwrites the earlier files.
 */
#include "support/file_io.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "test_certificates.hpp"

#include <sstream>

#include "support/processes.hpp"

namespace certs_test {

using brenik::test::must_run;
using brenik::test::shell_quote;

// options goes into the command line unquoted so that it can hold several arguments; a value with
// spaces must be quoted by the caller, as in -subj with "/CN=Card Holder".
MadeCertificate make_certificate(const TempDir& dir, const std::string& name,
                                 const std::string& options, const std::string& key) {
    MadeCertificate made{dir.file(name + ".key.pem"), dir.file(name + ".pem"), dir.file(name + ".der")};
    // "ec" stands for a P-256 key; other values go to -newkey as they are, such as rsa:2048.
    std::string newkey = key == "ec" ? "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
                                     : "-newkey " + key;
    must_run("openssl req -x509 " + newkey + " -nodes -days 30 -keyout " + shell_quote(made.key_pem) +
             " -out " + shell_quote(made.cert_pem) + " " + options);
    // Converted from the PEM file and not issued again, so both files hold the same certificate.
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
    // The arguments are pasted in as Python source. extra runs between building b and signing it,
    // and has to assign its result back to b, because builder methods return a new builder. The
    // certificate is signed with its own key even when issuer differs from subject. Day counts may
    // be negative: -10 and -1 give one that has already expired.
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
    brenik::test::write_file(script_path, script.str());
    must_run("/usr/bin/python3 " + shell_quote(script_path));
    return made;
}

std::string make_p12(const TempDir& dir, const std::string& name, const MadeCertificate& made,
                     const std::string& password, const std::string& options) {
    std::string path = dir.file(name + ".p12");
    // With -nokeys in options no key file is named, so the result holds the certificate alone.
    std::string inkey = options.find("-nokeys") == std::string::npos
                            ? " -inkey " + shell_quote(made.key_pem) : "";
    must_run("openssl pkcs12 -export" + inkey + " -in " + shell_quote(made.cert_pem) + " -out " +
             shell_quote(path) + " -passout " + shell_quote("pass:" + password) + " " + options);
    return path;
}

}  // namespace certs_test
