/*
 * Runs the openssl program step by step from the constructor to fill a temporary folder with keys
 * and certificates. The first failure is kept in m_error, and later Openssl calls see it and
 * return at once, so the constructor needs no check after each step and Ok() answers for the whole
 * run. Order matters: the CA's key and certificate and the server's request must exist before the
 * server certificate is signed.
 */
#include "support/test_pki.h"

#include "support/python_process.h"

#include <QFile>
#include <QStandardPaths>

namespace quellix::test {

namespace {

// -nodes leaves the private key unencrypted, so openssl does not stop to ask for a passphrase.
const QStringList kEcKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

}  // namespace

QString TTestPki::Path(const char* name) const
{
    return m_dir.filePath(QString::fromLatin1(name));
}

bool TTestPki::Openssl(const QStringList& args)
{
    if (!m_error.isEmpty())
        return false;
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        m_error = QStringLiteral("openssl not found");
        return false;
    }
    const TProgramResult r = RunProgram(openssl, args, 60000);
    if (!r.Ok()) {
        m_error = QStringLiteral("openssl %1 failed: %2").arg(args.join(QLatin1Char(' ')),
                                                               QString::fromUtf8(r.Errors));
        return false;
    }
    return true;
}

TTestPki::TTestPki()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    // The names go into a file because "x509 -req" does not by itself copy extensions from a
    // request into the certificate it signs.
    QFile ext(Path("server.ext"));
    if (!ext.open(QIODevice::WriteOnly) ||
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n") < 0) {
        m_error = QStringLiteral("cannot write the extension file");
        return;
    }
    // Closing flushes the buffered text to disk before openssl, a separate process, reads it.
    ext.close();
    const QString days = QStringLiteral("2");
    // "ca" gives ca.key and ca.pem, "other" gives other.key and other.pem; the names also keep the
    // two subjects apart.
    for (const char* ca : {"ca", "other"}) {
        const QString name = QString::fromLatin1(ca);
        Openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + kEcKey +
                QStringList{QStringLiteral("-keyout"), Path(ca) + QStringLiteral(".key"), QStringLiteral("-out"),
                            m_dir.filePath(name + QStringLiteral(".pem")), QStringLiteral("-days"), days,
                            QStringLiteral("-subj"), QStringLiteral("/CN=Quellix test CA ") + name});
    }
    Openssl(QStringList{QStringLiteral("req"), QStringLiteral("-new")} + kEcKey +
            QStringList{QStringLiteral("-keyout"), ServerKey(), QStringLiteral("-out"), Path("server.csr"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=localhost")});
    Openssl(QStringList{QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), Path("server.csr"),
                        QStringLiteral("-CA"), CaFile(), QStringLiteral("-CAkey"), Path("ca.key"),
                        QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), ServerCert(),
                        QStringLiteral("-days"), days, QStringLiteral("-extfile"), Path("server.ext")});
    // Made in one step with no request to sign, so the names are passed with -addext and
    // server.ext is not read.
    Openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + kEcKey +
            QStringList{QStringLiteral("-keyout"), SelfSignedKey(), QStringLiteral("-out"), SelfSignedCert(),
                        QStringLiteral("-days"), days, QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                        QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
}

}  // namespace quellix::test
