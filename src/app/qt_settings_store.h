#pragma once

#include <QSettings>
#include <QString>

#include "machine/settings_store.h"

namespace kestrel {

// The core's view of the application's user defaults.
class QtSettingsStore final : public SettingsStore {
public:
    std::optional<int> integer(const std::string& key) const override {
        const QSettings settings;  // one per call: QSettings is reentrant, not thread-safe
        const QVariant value = settings.value(QString::fromStdString(key));
        bool ok = false;
        const int number = value.toInt(&ok);
        if (!value.isValid() || !ok) return std::nullopt;
        return number;
    }
};

}  // namespace kestrel
