// ComException: the failure that constructors and topology building throw, an HRESULT with a
// short text ("Null pointer" with E_POINTER, "Error" with a failing result, or a message).
// Interface operations never throw it; QML-facing code catches it and logs it.
#pragma once

#include <wincompat/WinTypes.h>

#include <QString>

#include <exception>
#include <string>

class QDebug;

class ComException : public std::exception {
public:
    ComException(HRESULT hr, const char* text);
    ComException(HRESULT hr, const QString& text);

    HRESULT hr() const noexcept { return hr_; }
    const QString& text() const noexcept { return text_; }
    // "<text> (0x80004003)", UTF-8.
    const char* what() const noexcept override { return what_.c_str(); }

private:
    HRESULT hr_;
    QString text_;
    std::string what_;
};

// Writes `ComException("Null pointer", 0x80004003)`: the text quoted, the HRESULT as eight
// upper-case hex digits, whatever the stream's quoting and spacing settings were.
QDebug operator<<(QDebug debug, const ComException& e);
