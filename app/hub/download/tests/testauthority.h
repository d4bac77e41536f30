#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

// A throwaway certificate authority and a server certificate for 127.0.0.1,
// made with the openssl command in a folder of the caller's.
struct TestAuthority
{
    QString caCertPath;
    QString serverCertPath;
    QString serverKeyPath;

    // Empty paths and a message in `error` when openssl failed.
    static TestAuthority create(const QString &folder, QString *error);

    // A client configuration that trusts this authority only.
    QSslConfiguration clientConfiguration() const;
    // A server configuration presenting the server certificate (HTTP/1.1).
    QSslConfiguration serverConfiguration() const;
};
