/*
 * Keeps the chosen key size as an integer in QSettings and offers the three sizes as rows for a
 * list view. A tap goes through choose, which checks the row and passes it to the setting; the
 * setting stores it, updates its cached copy and signals, and the model answers that signal by
 * refreshing the check marks. Row number, raw value and enum value are the same number throughout,
 * so they must be reordered together.
 */
#include "app/watch_settings.h"

#include <QSettings>

namespace kestrel {

namespace {
constexpr int kSizeCount = 3;
}

std::optional<WatchButtonSize> watchButtonSizeFromRaw(int raw) {
    if (raw < 0 || raw >= kSizeCount) return std::nullopt;
    return static_cast<WatchButtonSize>(raw);
}

QString watchButtonSizeLabel(WatchButtonSize size) {
    switch (size) {
        case WatchButtonSize::small:
            return QStringLiteral("Pequeño");
        case WatchButtonSize::medium:
            return QStringLiteral("Mediano");
        case WatchButtonSize::large:
            return QStringLiteral("Grande");
    }
    return {};
}

double watchButtonSizeFactor(int raw) {
    if (raw == 2) return 1.16;
    if (raw == 1) return 1.0;
    return 0.86;
}

WatchButtonSizeSetting::WatchButtonSizeSetting(QObject* parent) : QObject(parent) {
    const QSettings settings;
    bool ok = false;
    // A missing or non-numeric entry leaves ok false and becomes 0, the small size. Other numbers
    // are kept unchecked: a stored 7 checks no row and scales by 0.86.
    const int stored = settings.value(QLatin1String(kWatchButtonSizeKey)).toInt(&ok);
    raw_ = ok ? stored : 0;
}

void WatchButtonSizeSetting::setWatchButtonSize(int raw) {
    QSettings settings;
    // Written before the equality test, so choosing the size already in use still stores it; only
    // a real change signals.
    settings.setValue(QLatin1String(kWatchButtonSizeKey), raw);
    if (raw_ == raw) return;
    raw_ = raw;
    emit watchButtonSizeChanged();
}

WatchButtonSizeModel::WatchButtonSizeModel(WatchButtonSizeSetting& setting, QObject* parent)
    : QAbstractListModel(parent), setting_(setting) {
    connect(&setting_, &WatchButtonSizeSetting::watchButtonSizeChanged, this,
            [this] { emit dataChanged(index(0), index(kSizeCount - 1), {CheckedRole}); });
}

int WatchButtonSizeModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kSizeCount;
}

QVariant WatchButtonSizeModel::data(const QModelIndex& index, int role) const {
    const auto size = watchButtonSizeFromRaw(index.row());
    if (!index.isValid() || !size) return {};
    switch (role) {
        case LabelRole:
            return watchButtonSizeLabel(*size);
        case RawValueRole:
            return index.row();
        case CheckedRole:
            return setting_.watchButtonSize() == index.row();
        default:
            return {};
    }
}

QHash<int, QByteArray> WatchButtonSizeModel::roleNames() const {
    return {{LabelRole, "label"}, {RawValueRole, "rawValue"}, {CheckedRole, "checked"}};
}

void WatchButtonSizeModel::choose(int row) {
    if (watchButtonSizeFromRaw(row)) setting_.setWatchButtonSize(row);
}

}  // namespace kestrel
