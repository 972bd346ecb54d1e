#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <optional>

namespace kestrel {

// Size of the on-screen joypad keys.
enum class WatchButtonSize { small = 0, medium = 1, large = 2 };

inline constexpr const char* kWatchButtonSizeKey = "watchButtonSize";

std::optional<WatchButtonSize> watchButtonSizeFromRaw(int raw);
QString watchButtonSizeLabel(WatchButtonSize size);
// Key scale factor for a stored value; anything but 1 or 2 counts as small.
double watchButtonSizeFactor(int raw);

// The "watchButtonSize" user default. One instance per process, so that every screen reading it
// sees a change at once.
class WatchButtonSizeSetting final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int watchButtonSize READ watchButtonSize WRITE setWatchButtonSize NOTIFY watchButtonSizeChanged)
    Q_PROPERTY(double factor READ factor NOTIFY watchButtonSizeChanged)

public:
    explicit WatchButtonSizeSetting(QObject* parent = nullptr);

    int watchButtonSize() const { return raw_; }
    void setWatchButtonSize(int raw);
    double factor() const { return watchButtonSizeFactor(raw_); }

signals:
    void watchButtonSizeChanged();

private:
    int raw_ = 0;
};

// The settings screen's rows: one per size, in order, with the check mark on the stored one.
class WatchButtonSizeModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { LabelRole = Qt::UserRole + 1, RawValueRole, CheckedRole };

    explicit WatchButtonSizeModel(WatchButtonSizeSetting& setting, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Stores the row's size.
    Q_INVOKABLE void choose(int row);

private:
    WatchButtonSizeSetting& setting_;
};

}  // namespace kestrel
