// The single-instance requests as another process may send them: any line is answered (restore, open
// a path, or refused with a reason), an accepted path is absolute and carries no line break or NUL,
// and what is accepted reads back the same when written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/core/InstanceRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray line(reinterpret_cast<const char*>(data), qsizetype(size));
    const InstanceRequest r = ReadInstanceRequest(line);
    if (!r.token.isEmpty() && !IsActivationToken(r.token)) std::abort();
    switch (r.kind) {
    case InstanceRequest::Refused:
        if (r.why.isEmpty()) std::abort();
        break;
    case InstanceRequest::Restore:
        break;
    case InstanceRequest::Open: {
        if (!r.path.startsWith(QLatin1Char('/'))) std::abort();
        if (r.path.contains(QLatin1Char('\n')) || r.path.contains(QChar(0))) std::abort();
        const InstanceRequest again = ReadInstanceRequest(OpenRequestLine(r.token, r.path));
        if (again.kind != InstanceRequest::Open || again.path != r.path || again.token != r.token)
            std::abort();
        break;
    }
    }
    return 0;
}
