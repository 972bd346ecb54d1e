#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

#include "phonelink/watch_rom_info.h"

namespace kestrel {

class WatchROMStore;
class WatchSessionManager;

// The phone's ROMs whose MD5 is on no watch entry, in the phone's order.
QList<WatchROMInfo> phoneOnlyROMs(const QList<WatchROMInfo>& romList, const QList<WatchROMInfo>& localROMs);

// received ÷ pending limited to 0…1; 0 when either is absent or pending ≤ 0.
double progressFraction(std::optional<qint64> received, std::optional<qint64> pending);

// A byte count in file-size style.
QString fileSizeText(qint64 bytes);

// The right-hand side of the syncing status line.
struct SyncDetail {
    QString percent;  // "42%", or empty
    QString sizes;    // "1.2 KB/3 KB", the total alone, or empty
};
SyncDetail syncDetail(std::optional<qint64> received, std::optional<qint64> pending);

// The alert's message for a ROM name (absent: "this ROM").
QString openPhoneAppMessage(const std::optional<QString>& name);

// What a watch row says about its ROM file before the game is opened.
struct LocalROMMark {
    QString problem;  // the first line of what the game screen would show instead of the picture
    bool missing = false;

    friend bool operator==(const LocalROMMark&, const LocalROMMark&) = default;
};

// The watch's ROMs: name, MD5 and the state of the file per row.
class LocalROMModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { NameRole = Qt::UserRole + 1, MD5Role, ProblemRole, MissingRole };
    using QAbstractListModel::QAbstractListModel;
    // `marks` holds one element per ROM.
    void setROMs(const QList<WatchROMInfo>& roms, const QList<LocalROMMark>& marks);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    const QList<WatchROMInfo>& roms() const { return roms_; }

private:
    QList<WatchROMInfo> roms_;
    QList<LocalROMMark> marks_;
};

// The phone-only ROMs with what each row shows.
class PhoneROMModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { NameRole = Qt::UserRole + 1, MD5Role, SizeTextRole, PendingRole, SymbolRole, EnabledRole };
    using QAbstractListModel::QAbstractListModel;
    void setContent(const QList<WatchROMInfo>& roms, bool reachable, const std::optional<QString>& pendingMD5);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    const QList<WatchROMInfo>& roms() const { return roms_; }

private:
    QList<WatchROMInfo> roms_;
    bool reachable_ = false;
    std::optional<QString> pendingMD5_;
};

// Everything the ROM list shows, derived from the store and the session manager, and what its
// taps do. `unreachableROMName` and `autoPlayID` are the page's own state.
class WatchROMListController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool syncing READ syncing NOTIFY changed)
    Q_PROPERTY(QString syncName READ syncName NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString syncPercent READ syncPercent NOTIFY changed)
    Q_PROPERTY(QString syncSizes READ syncSizes NOTIFY changed)
    Q_PROPERTY(QString transferError READ transferError NOTIFY changed)
    Q_PROPERTY(bool hasTransferError READ hasTransferError NOTIFY changed)
    Q_PROPERTY(bool showEmptyHint READ showEmptyHint NOTIFY changed)
    Q_PROPERTY(bool showPhoneSection READ showPhoneSection NOTIFY changed)
    Q_PROPERTY(bool isPhoneReachable READ isPhoneReachable NOTIFY changed)
    Q_PROPERTY(QObject* localROMs READ localROMModel CONSTANT)
    Q_PROPERTY(QObject* phoneROMs READ phoneROMModel CONSTANT)
    Q_PROPERTY(bool alertVisible READ alertVisible NOTIFY unreachableROMNameChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY unreachableROMNameChanged)
    Q_PROPERTY(QVariant autoPlayID READ autoPlayIDValue NOTIFY autoPlayIDChanged)

public:
    WatchROMListController(WatchSessionManager& manager, WatchROMStore& store, QObject* parent = nullptr);

    bool syncing() const;
    QString syncName() const;
    double progress() const;
    QString syncPercent() const;
    QString syncSizes() const;
    QString transferError() const;
    bool hasTransferError() const;
    bool showEmptyHint() const;
    bool showPhoneSection() const { return phoneModel_.rowCount() > 0; }
    bool isPhoneReachable() const;
    LocalROMModel* localROMModel() { return &localModel_; }
    PhoneROMModel* phoneROMModel() { return &phoneModel_; }
    const std::optional<QString>& unreachableROMName() const { return unreachableROMName_; }
    bool alertVisible() const { return unreachableROMName_.has_value(); }
    QString alertMessage() const { return openPhoneAppMessage(unreachableROMName_); }
    const std::optional<QString>& autoPlayID() const { return autoPlayID_; }

    // Each time the page is shown; also looks at the ROM files again.
    Q_INVOKABLE void appeared();
    // The toolbar's refresh button: asks only while the link itself is reachable.
    Q_INVOKABLE void refresh();
    // A phone row; does nothing for a row that is disabled.
    Q_INVOKABLE void requestPhoneROM(int row);
    Q_INVOKABLE void dismissAlert();
    // Takes a watch ROM off the watch (its save state stays); the phone offers it again.
    Q_INVOKABLE void removeLocalROM(const QString& md5);
    // A watch row chosen, and its emulation screen left.
    Q_INVOKABLE void select(const QString& md5);
    Q_INVOKABLE void clearSelection();

signals:
    void changed();
    // A transfer started, or one ended with a message: the list shows its top.
    void transferStarted();
    void transferFailed();
    void unreachableROMNameChanged();
    void autoPlayIDChanged();

private:
    void refreshDerived();
    void checkLocalFiles();
    void setUnreachableROMName(std::optional<QString> name);
    QVariant autoPlayIDValue() const { return autoPlayID_ ? QVariant(*autoPlayID_) : QVariant(); }

    WatchSessionManager& manager_;
    WatchROMStore& store_;
    LocalROMModel localModel_;
    PhoneROMModel phoneModel_;
    std::optional<QString> unreachableROMName_;
    std::optional<QString> autoPlayID_;
    std::optional<QString> shownTransferMD5_;
    std::optional<QString> shownTransferError_;
};

}  // namespace kestrel
