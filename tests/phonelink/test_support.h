/*
 * Builds repeatable cartridge images, hashes them, reads and writes whole files for checks on
 * disk, and gathers log lines under a mutex.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <span>

#include "machine/md5.h"

namespace kestrel::test {

// A small image in the cartridge format, different for every seed.
inline QByteArray makeROM(int size, int seed = 1) {
    QByteArray rom(size, '\0');
    const char header[] = {'N', 'E', 'S', 0x1A, 1, 1};
    // The i >> 8 term sets 256-byte blocks apart. i * 31 alone repeats modulo 256, so chunks cut
    // at 4096 would hold equal bytes and a mixed-up order would go unnoticed.
    for (int i = 0; i < size; ++i) rom[i] = static_cast<char>((i * 31 + seed * 17 + (i >> 8)) & 0xFF);
    for (int i = 0; i < 6 && i < size; ++i) rom[i] = header[i];
    return rom;
}

inline QString md5Of(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    return QString::fromLatin1(kestrel::md5Hex(std::span(data, static_cast<size_t>(bytes.size()))));
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, so callers check existence separately when the
    // difference matters.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

inline QStringList filesIn(const QString& directory) {
    return QDir(directory).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Collects log lines from any thread.
class LogCapture {
public:
    // The returned function holds this object's address, so the capture must outlive whatever logs
    // through it.
    auto function() {
        return [this](const QString& line) {
            QMutexLocker locker(&mutex_);
            lines_.append(line);
        };
    }
    QStringList lines() const {
        QMutexLocker locker(&mutex_);
        return lines_;
    }

private:
    mutable QMutex mutex_;
    QStringList lines_;
};

}  // namespace kestrel::test
