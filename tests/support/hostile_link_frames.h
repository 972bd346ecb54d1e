#pragma once

// The hostile property lists as the link carries them: as bytes, and as the
// body of one frame.
#include <QByteArray>
#include <QtEndian>
#include <cstdint>
#include <vector>

#include "phonelink/link_frame.h"
#include "support/hostile_property_lists.h"

namespace kestrel::fixture {

inline QByteArray asBytes(const std::vector<std::uint8_t>& list) {
    return {reinterpret_cast<const char*>(list.data()), static_cast<qsizetype>(list.size())};
}

// A frame header that announces the body, then the body.
inline QByteArray framed(const QByteArray& body) {
    QByteArray frame(kLinkFrameHeaderSize, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), frame.data());
    return frame + body;
}

}  // namespace kestrel::fixture
