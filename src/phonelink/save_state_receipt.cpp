#include "phonelink/save_state_receipt.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <iterator>
#include <span>

#include "machine/cartridge.h"
#include "machine/console.h"
#include "machine/settings_store.h"
#include "phonelink/file_name_rule.h"
#include "phonelink/refused_state.h"
#include "savestate/state_capture.h"
#include "savestate/state_codec.h"

namespace kestrel {

namespace {

std::optional<QByteArray> readWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

template <typename Bytes>
std::span<const std::uint8_t> byteSpan(const Bytes& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

// A cartridge of one blank PRG and one blank CHR bank on NROM. Every board's machine
// has the same arrays, so without the game a state is tried on this one.
Bytes blankImage() {
    Bytes image(headerSize + prgBlockSize + chrBlockSize, 0);
    const std::uint8_t header[] = {'N', 'E', 'S', 0x1A, 1, 1};
    std::copy(std::begin(header), std::end(header), image.begin());
    return image;
}

}  // namespace

std::optional<QString> whyStateIsRefused(const QByteArray& state, const std::optional<QByteArray>& rom) {
    const std::optional<ConsoleState> decoded = decodeState(byteSpan(state));
    if (!decoded) return QString::fromLatin1(kStateDoesNotDecode);
    std::optional<Cartridge> cartridge;
    if (rom) cartridge.emplace(byteSpan(*rom), decoded->md5);
    if (!cartridge || !cartridge->isValid()) cartridge.emplace(blankImage(), decoded->md5);
    // A console of its own: nothing the player has is touched by the trial.
    const InMemorySettings settings;
    Console scratch(*cartridge, settings);
    if (!restoreState(scratch, *decoded, settings)) return QString::fromLatin1(kStateDoesNotFit);
    return std::nullopt;
}

StateReceipt receiveStateFromPhone(const QString& saveStatesDirectory, const QString& romsDirectory,
                                   const QString& file, const QVariantMap& metadata, const WatchLogFunction& log) {
    const QVariant value = metadata.value(QStringLiteral("romMD5"));
    const QString romMD5 = value.metaType().id() == QMetaType::QString ? value.toString() : QString();
    if (!isSafeFileNameComponent(romMD5)) return StateReceipt::ignored;

    const std::optional<QByteArray> bytes = readWholeFile(file);
    if (!bytes) return StateReceipt::ignored;
    const std::optional<QByteArray> rom =
        readWholeFile(romsDirectory + QLatin1Char('/') + romMD5 + QStringLiteral(".nes"));
    if (const std::optional<QString> reason = whyStateIsRefused(*bytes, rom)) {
        moveRefusedStateAside(file, saveStatesDirectory, romMD5, QStringLiteral("received from the phone, ") + *reason,
                              log);
        return StateReceipt::refused;
    }
    // Written beside the destination and renamed over it: a failure keeps the previous state.
    QSaveFile destination(saveStatesDirectory + QLatin1Char('/') + romMD5 + QStringLiteral(".watchstate"));
    if (!destination.open(QIODevice::WriteOnly)) return StateReceipt::ignored;
    destination.write(*bytes);
    return destination.commit() ? StateReceipt::stored : StateReceipt::ignored;
}

}  // namespace kestrel
