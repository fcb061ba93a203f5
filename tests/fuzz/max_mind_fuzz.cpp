// libFuzzer target for the IP database reader: any bytes, opened as a database and
// asked for a few addresses (whole records and one path), end in an answer or an
// EMMDBError; the sanitizers report everything else (reads outside the file,
// overflows, leaks, time-outs).
#include "general/max_mind.h"

#include <QBuffer>
#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        quellix::TMMDBReader reader(buffer);
        for (const char* address : {"8.8.8.8", "81.2.69.160", "2001:db8::1", "::", "255.255.255.255"}) {
            try {
                nlohmann::json record;
                reader.Lookup(QString::fromLatin1(address), record);
                quellix::TMMDBRecord code;
                reader.LookupPath(QString::fromLatin1(address), {"country", "iso_code"}, code);
            } catch (const quellix::EMMDBError&) {
            }
        }
    } catch (const quellix::EMMDBError&) {
    }
    return 0;
}
