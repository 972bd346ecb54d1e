/*
 * Prefixes a line and hands it to the given function or to standard output, where one mutex serves
 * all copies of the default function.
 */
#include "phonelink/watch_log.h"

#include <cstdio>
#include <mutex>

namespace kestrel {

WatchLogFunction standardOutputLog() {
    return [](const QString& line) {
        // Lines come from several threads; each must stay whole.
        static std::mutex mutex;
        const QByteArray bytes = line.toUtf8() + '\n';
        std::lock_guard lock(mutex);
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
        // Without the flush, a line could stay in the buffer when standard output is a pipe or a
        // file.
        std::fflush(stdout);
    };
}

void watchLog(const WatchLogFunction& log, const QString& text) {
    const QString line = QLatin1String(kWatchLogPrefix) + text;
    if (log) {
        log(line);
    } else {
        standardOutputLog()(line);
    }
}

}  // namespace kestrel
