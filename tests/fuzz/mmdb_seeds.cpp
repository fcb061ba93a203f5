// Writes the fuzz target's seed corpus into the folder named on the command line:
// small valid databases of each record size and tree, one holding every data type
// and pointer form, and one whose record fans out through pointers, all made by the
// tests' own writer.
#include "support/mmdb_writer.h"

#include <QDir>
#include <QFile>
#include <cstdio>

using namespace quellix::test;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mmdb_seeds FOLDER\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    int written = 0;
    const auto save = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
            ++written;
    };
    save(QStringLiteral("sample.mmdb"), MMDBSampleDatabase());
    for (int recordSize : {24, 28, 32}) {
        for (int ipVersion : {4, 6}) {
            TMMDBWriter w(recordSize, ipVersion);
            w.Insert(QStringLiteral("8.8.8.0"), 24, w.AddData(MMCountryRecord("US")));
            w.Insert(QStringLiteral("81.0.0.0"), 8, w.AddData(MMCountryRecord("DE")));
            if (ipVersion == 6)
                w.Insert(QStringLiteral("2001:db8::"), 32, w.AddData(MMCountryRecord("FR")));
            save(QStringLiteral("tree-%1-v%2.mmdb").arg(recordSize).arg(ipVersion), w.Build());
        }
    }
    using namespace mm;
    TMMDBWriter w(24, 6);
    const uint32_t shared = w.AddData(String("shared text"));
    const uint32_t record = w.AddData(Map({
        {String("text"), String(QByteArray(300, 't'))},
        {String("double"), Double(51.5)},
        {String("u16"), UInt16(443)},
        {String("u32"), UInt32(4000000000u)},
        {String("u64"), UInt64(0x123456789ABCDEFull)},
        {String("u128"), UInt128(1, 2)},
        {String("list"), Array({Bool(true), Bool(false), Pointer(shared)})},
        {String("near"), Pointer(shared, 0)},
        {String("far"), Pointer(shared, 3)},
    }));
    w.Insert(QStringLiteral("8.8.8.8"), 32, record);
    w.Insert(QStringLiteral("2001:db8::1"), 128, record);
    save(QStringLiteral("types.mmdb"), w.Build());
    // A kilobyte whose record would expand to millions of values.
    save(QStringLiteral("fan-out.mmdb"), MMDBFanOutDatabase());
    std::printf("%d seeds\n", written);
    return written == 9 ? 0 : 1;
}
