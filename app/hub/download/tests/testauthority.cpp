/*
 * Builds a small certificate chain with the openssl command and turns it into TLS settings for the
 * two ends of a test connection. create() runs three commands in one folder, each needing files
 * from before it, and returns only paths. The configurations read those files when they are asked
 * for, so the folder must outlive their use.
 */
#include "testauthority.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

using namespace Qt::Literals::StringLiterals;

namespace
{
    // Runs one command and waits up to 60 seconds. `error` must point to a string; it is written
    // only on failure.
    bool runOpenssl(const QString &folder, const QStringList &arguments, QString *error)
    {
        const QString openssl = QStandardPaths::findExecutable(u"openssl"_s);
        if (openssl.isEmpty())
        {
            *error = u"the openssl command is not installed"_s;
            return false;
        }
        QProcess process;
        process.setWorkingDirectory(folder);
        // openssl reports its errors on stderr; merging the channels lets readAll() below put them
        // in the message.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(openssl, arguments);
        // waitForFinished() is also false when the process could not start. The exit code means
        // something only after a normal exit, so that is tested first.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        {
            *error = u"openssl "_s + arguments.join(u' ') + u": "_s + QString::fromLocal8Bit(process.readAll());
            return false;
        }
        return true;
    }

    // A file that cannot be opened gives an empty array, which then parses to no certificate or a
    // null key.
    QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
}

TestAuthority TestAuthority::create(const QString &folder, QString *error)
{
    QFile ext(folder + u"/server.ext"_s);
    if (!ext.open(QIODevice::WriteOnly))
    {
        *error = u"cannot write "_s + ext.fileName();
        return {};
    }
    // The client checks the address it connects to against the subjectAltName, so the IP has to be
    // listed there; the common name alone would not do.
    ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    // Closing flushes the text to disk before openssl reads it.
    ext.close();
    // -nodes leaves the keys without a passphrase, so serverConfiguration() can load its key
    // unattended.
    const QStringList ecKey = {u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s};
    // The authority comes first, then the server's key and request, then the signing that needs
    // both. The chain stops at the first failure, so `error` keeps that command's message.
    const bool ok =
        runOpenssl(folder,
                   QStringList{u"req"_s, u"-x509"_s} + ecKey
                       + QStringList{u"-keyout"_s, u"ca.key"_s, u"-out"_s, u"ca.crt"_s, u"-days"_s, u"2"_s,
                                     u"-subj"_s, u"/CN=Corvane throwaway test authority"_s, u"-addext"_s,
                                     u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s,
                                     u"keyUsage=critical,keyCertSign,cRLSign"_s},
                   error)
        && runOpenssl(folder,
                      QStringList{u"req"_s} + ecKey
                          + QStringList{u"-keyout"_s, u"server.key"_s, u"-out"_s, u"server.csr"_s, u"-subj"_s,
                                        u"/CN=127.0.0.1"_s},
                      error)
        && runOpenssl(folder,
                      {u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.crt"_s, u"-CAkey"_s,
                       u"ca.key"_s, u"-CAcreateserial"_s, u"-out"_s, u"server.crt"_s, u"-days"_s, u"2"_s,
                       u"-extfile"_s, u"server.ext"_s},
                      error);
    if (!ok)
        return {};
    return {folder + u"/ca.crt"_s, folder + u"/server.crt"_s, folder + u"/server.key"_s};
}

QSslConfiguration TestAuthority::clientConfiguration() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // This replaces the default list instead of adding to it, so the system's authorities no
    // longer count.
    config.setCaCertificates(QSslCertificate::fromData(readAll(caCertPath), QSsl::Pem));
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

QSslConfiguration TestAuthority::serverConfiguration() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(QSslCertificate::fromData(readAll(serverCertPath), QSsl::Pem));
    // The algorithm must match the EC key made in create(); another one would give a null key.
    config.setPrivateKey(QSslKey(readAll(serverKeyPath), QSsl::Ec, QSsl::Pem));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Offering only HTTP/1.1 keeps the client from agreeing on HTTP/2, which the plain-text
    // replies of the tests could not serve.
    config.setAllowedNextProtocols({QByteArray("http/1.1")});
    return config;
}
