#pragma once

#include <QString>
#include <QVariant>

namespace Embed
{
    // One call on a method channel: a method name and one argument value
    // (usually a map with string keys, or null for no arguments).
    struct MethodCall
    {
        QString method;
        QVariant arguments;
    };

    // What the caller gets back. NotImplemented is its own outcome (an empty
    // reply on the wire), distinct from an error and from a null success.
    struct MethodResult
    {
        enum class Kind
        {
            Success,
            Error,
            NotImplemented,
        };

        Kind kind = Kind::NotImplemented;
        QVariant value;          // Success
        QString errorCode;       // Error
        QString errorMessage;    // Error, may be empty
        QVariant errorDetails;   // Error, may be null

        bool isSuccess() const { return kind == Kind::Success; }
    };
}
