/*
 * Creates a short-lived CA, and a node certificate signed by it, in the given folder by running
 * the openssl command line three times. It stops at the first failing step. The three path members
 * are set before any step runs.
 */
#include "TestPki.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {
// A 30-second timeout, a nonzero exit or a binary that never starts all count as failure. The
// result is stderr plus QProcess's error text.
QString run(const QString& dir, const QStringList& args) {
    QProcess openssl;
    openssl.setWorkingDirectory(dir);
    openssl.start(QStringLiteral("openssl"), args);
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return QString::fromUtf8(openssl.readAllStandardError()) + openssl.errorString();
    return {};
}
} // namespace

QString TestPki::create(const QString& dir) {
    const QDir d(dir);
    caFile = d.filePath(QStringLiteral("ca.pem"));
    certFile = d.filePath(QStringLiteral("node.pem"));
    keyFile = d.filePath(QStringLiteral("node.key"));
    QFile ext(d.filePath(QStringLiteral("ext.cnf")));
    if (!ext.open(QIODevice::WriteOnly))
        return ext.errorString();
    // Gives the node certificate both loopback names as subject alternative names; the third step
    // reads this file.
    ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ext.close();
    // Shared flags for a new P-256 EC key written without a passphrase.
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // The order matters: the CA must exist before signing, and the CSR before x509 -req. Both
    // certificates last two days.
    for (const QStringList& step :
         {QStringList{"req", "-x509"} + ec +
              QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                          "/CN=Test CA"},
          QStringList{"req"} + ec +
              QStringList{"-keyout", "node.key", "-out", "node.csr", "-subj", "/CN=node"},
          QStringList{"x509", "-req", "-in", "node.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                      "-CAcreateserial", "-out", "node.pem", "-days", "2", "-extfile",
                      "ext.cnf"}}) {
        if (const auto error = run(dir, step); !error.isEmpty())
            return error;
    }
    return {};
}
