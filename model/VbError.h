#pragma once

#include <QString>
#include <stdexcept>

// A run-time error with a number and a description; error handlers pass it to
// ReportError, which composes the report text from both.
class VbError : public std::runtime_error {
public:
    // The usual numbers.
    static constexpr int InvalidCall = 5;
    static constexpr int Overflow = 6;
    static constexpr int SubscriptOutOfRange = 9;
    static constexpr int TypeMismatch = 13;
    static constexpr int ObjectRequired = 424;
    static constexpr int DuplicateKey = 457;

    VbError(int number, const QString &description)
        : std::runtime_error(description.toStdString()), number_(number), description_(description)
    {
    }

    int number() const { return number_; }
    QString description() const { return description_; }

private:
    int number_;
    QString description_;
};
