#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kestrel {

// The user defaults the core reads ("colorPaletteKey"). The application installs
// a store backed by its settings; tests and tools use the in-memory one.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual std::optional<int> integer(const std::string& key) const = 0;
};

class InMemorySettings final : public SettingsStore {
public:
    std::optional<int> integer(const std::string& key) const override {
        std::lock_guard lock(mutex_);
        auto found = values_.find(key);
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }
    void setInteger(const std::string& key, int value) {
        std::lock_guard lock(mutex_);
        values_[key] = value;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, int> values_;
};

}  // namespace kestrel
