/*
 * Tests names for characters that cannot belong to one path component, and renames files using
 * Qt's file name encoding.
 */
#include "phonelink/file_name_rule.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestrel {

bool isSafeFileNameComponent(const QString& text) {
    return !text.contains(QLatin1Char('/')) && !text.contains(QChar(u'\0'));
}

bool replaceFile(const QString& from, const QString& to, QString* error) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
    // `error` may be null; the caller then learns only that it failed.
    if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

}  // namespace kestrel
