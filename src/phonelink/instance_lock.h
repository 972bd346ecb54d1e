#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace kestrel {

// One process per folder it keeps (a library, a folder of save states): a lock file in the user's
// runtime folder, named after the program and the folder. The process that holds it may listen for
// later starts that ask it to come forward.
class InstanceLock final : public QObject {
    Q_OBJECT

public:
    // `runtimeDirectory` defaults to the user's runtime folder.
    InstanceLock(const QString& program, const QString& folder, QString runtimeDirectory = {},
                 QObject* parent = nullptr);
    ~InstanceLock() override;

    // True when this process holds the lock now; false while another live process holds it. A lock
    // left by a process that has ended is taken over.
    bool tryLock();
    // The process holding the lock, as its lock file says; 0 when unknown.
    qint64 holder() const;
    const QString& lockPath() const { return lockPath_; }

    // Holder only: every later start that asks is answered, and activationRequested is emitted
    // (after filesHandedOver, for a start that names files).
    bool listenForLaterStarts();
    // A later start: asks the holder to come forward, and to take `files` (absolute paths). True
    // when it answered within the time.
    bool askHolderToActivate(int timeoutMs = 5000, const QStringList& files = {}) const;

    // Requests longer than this are cut off unanswered.
    static constexpr qint64 maxRequestSize = 64 * 1024;

signals:
    void activationRequested();
    void filesHandedOver(const QStringList& paths);

private:
    QString lockPath_;
    QString activationPath_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};

}  // namespace kestrel
