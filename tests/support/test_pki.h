// A throw-away certificate authority for TLS tests, made with the openssl program:
// a test CA, a server certificate it signed for 127.0.0.1 and localhost, and a
// second CA that signed nothing the servers use (for "untrusted" cases).
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace quellix::test {

class TTestPki {
public:
    TTestPki();
    bool Ok() const { return m_error.isEmpty(); }
    QString Error() const { return m_error; }

    QString CaFile() const { return Path("ca.pem"); }          // trusts the server
    QString OtherCaFile() const { return Path("other.pem"); }  // does not
    QString ServerCert() const { return Path("server.pem"); }
    QString ServerKey() const { return Path("server.key"); }
    // Self-signed, valid for 127.0.0.1: trusted by no CA file above.
    QString SelfSignedCert() const { return Path("self.pem"); }
    QString SelfSignedKey() const { return Path("self.key"); }

private:
    QString Path(const char* name) const;
    bool Openssl(const QStringList& args);

    QTemporaryDir m_dir;
    QString m_error;
};

}  // namespace quellix::test
