/*
 * Feeds two lists, the ROMs stored on the watch and those found only on the phone, along with the
 * progress and errors of a transfer between them. A change in the store re-reads the local files
 * and then recomputes everything derived from them, while a change in the phone session only
 * recomputes. That second step refills the phone list, announces the change, and compares the
 * transfer with the last one seen so that starts and failures are signalled once. The text and
 * fraction helpers at the top keep no state.
 */
#include "app/watch_rom_list.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "app/rom_file_check.h"
#include "phonelink/watch_rom_store.h"
#include "phonelink/watch_session_manager.h"

namespace kestrel {

// ROMs are matched by MD5 alone, so one stored on the watch under another name is still left out.
// The phone's order is kept.
QList<WatchROMInfo> phoneOnlyROMs(const QList<WatchROMInfo>& romList, const QList<WatchROMInfo>& localROMs) {
    QList<WatchROMInfo> result;
    for (const WatchROMInfo& rom : romList) {
        const bool onWatch = std::any_of(localROMs.begin(), localROMs.end(),
                                         [&](const WatchROMInfo& local) { return local.md5 == rom.md5; });
        if (!onWatch) result.append(rom);
    }
    return result;
}

double progressFraction(std::optional<qint64> received, std::optional<qint64> pending) {
    // An unknown or zero total counts as no progress, which also keeps the division below defined.
    if (!received || !pending || *pending <= 0) return 0.0;
    return std::clamp(static_cast<double>(*received) / static_cast<double>(*pending), 0.0, 1.0);
}

QString fileSizeText(qint64 bytes) {
    // SI units step by 1000: in an English locale 1500000 bytes reads "1.5 MB".
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

SyncDetail syncDetail(std::optional<qint64> received, std::optional<qint64> pending) {
    if (received && pending && *pending >= 1) {
        // Truncated, not rounded: 999 of 1000 bytes shows 99%, so 100% appears only once all the
        // bytes are in.
        const int percent = static_cast<int>(std::trunc(progressFraction(received, pending) * 100.0));
        return {QString::number(percent) + QLatin1Char('%'),
                fileSizeText(*received) + QLatin1Char('/') + fileSizeText(*pending)};
    }
    // Also reached with a total of 0: the size is shown without a percentage. With no total both
    // texts stay empty, even if a received count exists.
    if (pending) return {{}, fileSizeText(*pending)};
    return {};
}

QString openPhoneAppMessage(const std::optional<QString>& name) {
    return QStringLiteral("Open the Kestrel app on your iPhone to download \"") +
           name.value_or(QStringLiteral("this ROM")) + QStringLiteral("\".");
}

// ---- LocalROMModel

void LocalROMModel::setROMs(const QList<WatchROMInfo>& roms, const QList<LocalROMMark>& marks) {
    // A reset makes attached views rebuild their rows, so equal content must return before it.
    if (roms == roms_ && marks == marks_) return;
    beginResetModel();
    roms_ = roms;
    marks_ = marks;
    endResetModel();
}

int LocalROMModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(roms_.size());
}

QVariant LocalROMModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= roms_.size()) return {};
    const WatchROMInfo& rom = roms_.at(index.row());
    // value() gives a default mark when there are fewer marks than ROMs, where at() would be out
    // of range.
    const LocalROMMark mark = marks_.value(index.row());
    switch (role) {
        case NameRole:
            return rom.name;
        case MD5Role:
            return rom.md5;
        case ProblemRole:
            return mark.problem;
        case MissingRole:
            return mark.missing;
        default:
            return {};
    }
}

QHash<int, QByteArray> LocalROMModel::roleNames() const {
    return {{NameRole, "name"}, {MD5Role, "md5"}, {ProblemRole, "problem"}, {MissingRole, "missing"}};
}

// ---- PhoneROMModel

void PhoneROMModel::setContent(const QList<WatchROMInfo>& roms, bool reachable,
                               const std::optional<QString>& pendingMD5) {
    // This runs at every transfer status change, but byte counts are not part of the content, so
    // progress within one transfer does not reset the list.
    if (roms == roms_ && reachable == reachable_ && pendingMD5 == pendingMD5_) return;
    beginResetModel();
    roms_ = roms;
    reachable_ = reachable;
    pendingMD5_ = pendingMD5;
    endResetModel();
}

int PhoneROMModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(roms_.size());
}

QVariant PhoneROMModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= roms_.size()) return {};
    const WatchROMInfo& rom = roms_.at(index.row());
    switch (role) {
        case NameRole:
            return rom.name;
        case MD5Role:
            return rom.md5;
        case SizeTextRole:
            return rom.fileSize ? fileSizeText(*rom.fileSize) : QString();
        case PendingRole:
            return pendingMD5_ == rom.md5;
        case SymbolRole:
            return reachable_ ? QStringLiteral("arrow.down.circle") : QStringLiteral("iphone.slash");
        case EnabledRole:
            // One pending transfer disables every row, not just its own.
            return reachable_ && !pendingMD5_;
        default:
            return {};
    }
}

QHash<int, QByteArray> PhoneROMModel::roleNames() const {
    return {{NameRole, "name"},         {MD5Role, "md5"},       {SizeTextRole, "sizeText"},
            {PendingRole, "pending"},   {SymbolRole, "symbol"}, {EnabledRole, "enabled"}};
}

// ---- WatchROMListController

WatchROMListController::WatchROMListController(WatchSessionManager& manager, WatchROMStore& store, QObject* parent)
    : QObject(parent), manager_(manager), store_(store) {
    connect(&store_, &WatchROMStore::localROMsChanged, this, &WatchROMListController::checkLocalFiles);
    connect(&manager_, &WatchSessionManager::romListChanged, this, &WatchROMListController::refreshDerived);
    connect(&manager_, &WatchSessionManager::isPhoneReachableChanged, this,
            &WatchROMListController::refreshDerived);
    connect(&manager_, &WatchSessionManager::transferStatusChanged, this, &WatchROMListController::refreshDerived);
    // Fills both models at once and records a transfer already under way as shown, before anyone
    // can connect to this object's signals.
    checkLocalFiles();
}

// Only when the library changes or the page is shown: the files are read, and the transfer
// status changes with every chunk.
void WatchROMListController::checkLocalFiles() {
    QList<LocalROMMark> marks;
    for (const WatchROMInfo& rom : store_.localROMs()) {
        const ROMFileCheck check = checkROMFile(store_.romFilePath(rom.md5));
        // One mark per ROM in the store's order, since the model pairs them by row. Only the first
        // line of the check's text is kept.
        marks.append({check.text().section(QLatin1Char('\n'), 0, 0), check.problem == ROMFileProblem::missing});
    }
    localModel_.setROMs(store_.localROMs(), marks);
    refreshDerived();
}

void WatchROMListController::refreshDerived() {
    phoneModel_.setContent(phoneOnlyROMs(manager_.romList(), store_.localROMs()), manager_.isPhoneReachable(),
                           manager_.pendingTransferMD5());
    emit changed();
    const std::optional<QString>& pending = manager_.pendingTransferMD5();
    const std::optional<QString>& error = manager_.transferErrorMessage();
    const bool started = pending && pending != shownTransferMD5_;
    const bool failed = error && error != shownTransferError_;
    // Remembered before the signals go out, so a slot that leads back here does not announce the
    // same transfer twice. A transfer pending through many chunks is announced at the first; once
    // pending goes empty, the same MD5 counts as new again. Likewise, a repeated error text is
    // signalled again only if the error was cleared or changed in between.
    shownTransferMD5_ = pending;
    shownTransferError_ = error;
    if (started) emit transferStarted();
    if (failed) emit transferFailed();
}

bool WatchROMListController::syncing() const {
    return manager_.pendingTransferMD5().has_value();
}

QString WatchROMListController::syncName() const {
    return manager_.pendingTransferName().value_or(QStringLiteral("ROM"));
}

double WatchROMListController::progress() const {
    return progressFraction(manager_.receivedTransferBytes(), manager_.pendingTransferBytes());
}

QString WatchROMListController::syncPercent() const {
    return syncDetail(manager_.receivedTransferBytes(), manager_.pendingTransferBytes()).percent;
}

QString WatchROMListController::syncSizes() const {
    return syncDetail(manager_.receivedTransferBytes(), manager_.pendingTransferBytes()).sizes;
}

QString WatchROMListController::transferError() const {
    return manager_.transferErrorMessage().value_or(QString());
}

bool WatchROMListController::hasTransferError() const {
    return manager_.transferErrorMessage().has_value();
}

// An arriving first ROM hides the hint before it is stored.
bool WatchROMListController::showEmptyHint() const {
    return store_.localROMs().isEmpty() && !manager_.pendingTransferMD5();
}

bool WatchROMListController::isPhoneReachable() const {
    return manager_.isPhoneReachable();
}

void WatchROMListController::appeared() {
    checkLocalFiles();
    if (manager_.isPhoneReachable()) manager_.requestROMList();
}

void WatchROMListController::refresh() {
    manager_.requestROMList();
}

void WatchROMListController::requestPhoneROM(int row) {
    if (row < 0 || row >= phoneModel_.rowCount()) return;
    // Asks the model for the same flag the view gets, so a tap is ignored while the phone is
    // unreachable or another transfer is pending.
    if (!phoneModel_.data(phoneModel_.index(row), PhoneROMModel::EnabledRole).toBool()) return;
    // A copy, because a status change during requestROM runs refreshDerived, which may replace the
    // model's list.
    const WatchROMInfo rom = phoneModel_.roms().at(row);
    // Cleared first: a second failure for the same ROM would otherwise equal the stored name and
    // emit nothing.
    setUnreachableROMName(std::nullopt);
    if (!manager_.requestROM(rom.md5, rom.name, rom.fileSize)) setUnreachableROMName(rom.name);
}

void WatchROMListController::removeLocalROM(const QString& md5) {
    // The models are not touched here; the row goes when the store emits localROMsChanged.
    store_.removeROM(md5);
}

void WatchROMListController::dismissAlert() {
    setUnreachableROMName(std::nullopt);
}

void WatchROMListController::select(const QString& md5) {
    // Choosing the same ROM again emits nothing until clearSelection has run in between.
    if (autoPlayID_ == md5) return;
    autoPlayID_ = md5;
    emit autoPlayIDChanged();
}

void WatchROMListController::clearSelection() {
    if (!autoPlayID_) return;
    autoPlayID_.reset();
    emit autoPlayIDChanged();
}

void WatchROMListController::setUnreachableROMName(std::optional<QString> name) {
    if (unreachableROMName_ == name) return;
    unreachableROMName_ = std::move(name);
    emit unreachableROMNameChanged();
}

}  // namespace kestrel
