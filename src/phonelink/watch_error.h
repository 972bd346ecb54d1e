#pragma once

#include <QString>
#include <exception>
#include <string>

namespace kestrel {

// The error value of the link and the library: a domain, a negative code and a description
// that reaches the phone as a reply text or the user as a status message.
class WatchError : public std::exception {
public:
    WatchError(QString domain, int code, QString description);

    const QString& domain() const { return domain_; }
    int code() const { return code_; }
    const QString& description() const { return description_; }
    const char* what() const noexcept override { return what_.c_str(); }

    static WatchError outOfOrder();
    static WatchError missingData();
    static WatchError checksumMismatch();
    // A failure of the file system, with the system's own description.
    static WatchError platform(const QString& description);

private:
    QString domain_;
    int code_;
    QString description_;
    std::string what_;
};

}  // namespace kestrel
